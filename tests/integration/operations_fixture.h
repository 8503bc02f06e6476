// The fixture of the IDetector operation tests: a proxy connected to the simulated detector or
// to a service the test plays, and the proxy's log. The suite's files share this one class, as
// the test framework wants one fixture per suite.
#ifndef DETPROXY_TESTS_OPERATIONS_FIXTURE_H
#define DETPROXY_TESTS_OPERATIONS_FIXTURE_H

#include "detproxy/detproxy.h"

#include "log_lines.h"
#include "operation_table.h"
#include "passive_service.h"
#include "test_support.h"

#include "protocol/region_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The result the scenarios choose with "<Mailbox>.result = 77".
constexpr int32_t kOverride = 77;

class Operations : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadDriverModule()); }
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
        m_detector = nullptr;
    }

    // A proxy connected to the simulated detector, run with the scenario text.
    IDetector* Connect(const std::string& scenario = "")
    {
        m_dir = FreshWorkDirForTest();
        if (!scenario.empty())
            WriteScenario(m_dir, scenario);
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        return m_detector;
    }

    // A proxy connected to a service this test plays; handler null: nothing is answered.
    IDetector* ConnectPassive(IServiceHandler* handler = nullptr)
    {
        m_dir = FreshWorkDirForTest();
        m_service = std::make_unique<PassiveService>(m_dir, handler);
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        if (m_detector && !m_service->WaitOpen())
            return nullptr;
        return m_detector;
    }

    std::vector<LogLine> Log() const { return ReadLog(ProxyLog(m_dir)); }
    // The lines logged since the log held 'before' lines.
    std::vector<LogLine> LogSince(size_t before) const
    {
        std::vector<LogLine> all = Log();
        return std::vector<LogLine>(all.begin() + std::min(before, all.size()), all.end());
    }
    bool Logged(const std::string& level, const std::string& message) const
    {
        for (const LogLine& l : Log())
            if (l.level == level && l.message == message)
                return true;
        return false;
    }

    // Runs each refused call and checks its result, its log line and that nothing was posted.
    void ExpectRefusedCalls(SharedRegion* region)
    {
        for (const OperationCase& c : RefusedCalls()) {
            SCOPED_TRACE(c.name);
            if (region)
                FillBody(*region, c.box);
            Buffers b;
            const size_t before = Log().size();
            EXPECT_EQ(c.call(m_detector, b), c.expected);
            const std::vector<LogLine> added = LogSince(before);
            if (c.debugLine.empty()) {
                EXPECT_TRUE(added.empty()) << added.front().message;
            } else {
                ASSERT_EQ(added.size(), 1u);
                EXPECT_EQ(added[0].level, "DEBUG");
                EXPECT_EQ(added[0].message, c.debugLine);
            }
            if (region) {
                EXPECT_EQ(LoadAcquire(PendingWord(*region, c.box)), 0);
                EXPECT_TRUE(BodyUntouched(*region, c.box));
            }
        }
    }

    std::wstring m_dir;
    std::unique_ptr<PassiveService> m_service;
    IDetector* m_detector = nullptr;
};

}  // namespace testing_support

#endif
