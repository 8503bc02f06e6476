// The 1 ms timer resolution: one request for the process while any proxy is connected, released
// exactly once, and never asked for by a start-up that fails.
#include "proxy/det_proxy.h"

#include "passive_service.h"
#include "test_support.h"

#include "platform/time_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace testing_support;

namespace {

using Counts = std::pair<uint32_t, uint32_t>;  // requests, releases

class TimerResolution : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadDriverModule());
        m_base = platform::TimerResolutionCallCounts();
    }
    // Requests and releases since the test began.
    Counts Calls() const
    {
        const platform::TimerResolutionCalls now = platform::TimerResolutionCallCounts();
        return {now.requested - m_base.requested, now.released - m_base.released};
    }
    platform::TimerResolutionCalls m_base;
};

TEST_F(TimerResolution, HeldOnceWhileAnyProxyIsConnected)
{
    const std::wstring dirA = FreshWorkDirForTest("a"), dirB = FreshWorkDirForTest("b");
    PassiveService serviceA(dirA), serviceB(dirB);
    auto a = std::make_unique<CDetProxy>();
    ASSERT_EQ(a->Initialize(Narrow(dirA).c_str(), nullptr, 0, 0), ERR_OK);
    EXPECT_EQ(Calls(), Counts(1, 0));
    auto b = std::make_unique<CDetProxy>();
    ASSERT_EQ(b->Initialize(Narrow(dirB).c_str(), nullptr, 0, 0), ERR_OK);
    EXPECT_EQ(Calls(), Counts(1, 0));

    // A start-up that fails asks for nothing and releases nothing.
    {
        CDetProxy refused;
        EXPECT_EQ(refused.Initialize(Narrow(dirA).c_str(), nullptr, 0, 0), ERR_ALREADY_EXISTS);
    }
    EXPECT_EQ(Calls(), Counts(1, 0));

    a.reset();
    EXPECT_EQ(Calls(), Counts(1, 0));
    b.reset();
    EXPECT_EQ(Calls(), Counts(1, 1));

    // The next connection asks anew.
    const std::wstring dirC = FreshWorkDirForTest("c");
    PassiveService serviceC(dirC);
    CDetProxy c;
    ASSERT_EQ(c.Initialize(Narrow(dirC).c_str(), nullptr, 0, 0), ERR_OK);
    EXPECT_EQ(Calls(), Counts(2, 1));
    c.Destroy();
    EXPECT_EQ(Calls(), Counts(2, 2));
}

TEST_F(TimerResolution, ReleasedWhenTheHeartbeatIsLost)
{
    const std::wstring dir = FreshWorkDirForTest();
    PassiveService service(dir);
    CDetProxy proxy;
    ASSERT_EQ(proxy.Initialize(Narrow(dir).c_str(), nullptr, 0, 0), ERR_OK);
    service.SetBeating(false);
    ASSERT_TRUE(service.WaitShutdown(10000));
    WaitUntil([this] { return Calls().second != 0; }, 10000, 10);
    EXPECT_EQ(Calls(), Counts(1, 1));
    proxy.Destroy();  // already shut down: nothing more is released
    EXPECT_EQ(Calls(), Counts(1, 1));
}

}  // namespace
