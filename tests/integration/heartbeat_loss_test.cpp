// The heartbeat against a live service: a slow but steady service keeps the connection, a silent
// one loses it within the bound, and what the client sees and logs afterwards.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "log_lines.h"
#include "operation_table.h"
#include "passive_service.h"
#include "test_support.h"

#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace testing_support;

namespace {

const Lines kLossLines = {"Heartbeat stopped, schedule to Destroy", "Begain Destroy",
                          "EventProcessor thread stopped", "Waiting Service Exit",
                          "Service Exited", "End destroyed"};

class Heartbeat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadDriverModule());
        m_dir = FreshWorkDirForTest();
    }
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
    }
    void Connect(const std::string& scenario)
    {
        if (!scenario.empty())
            WriteScenario(m_dir, scenario);
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        ASSERT_NE(m_detector, nullptr);
    }
    // A request the simulator answers with 0 in any state.
    int32_t Ping() { return m_detector->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0); }

    std::wstring m_dir;
    IDetector* m_detector = nullptr;
};

TEST_F(Heartbeat, AServiceBeatingOnceASecondAcrossTheCounterWrapStaysConnected)
{
    Connect("beat_interval_ms = 1000\nbeat_start = 0xFFFFFFFE\n");
    Stopwatch watch;
    while (watch.ElapsedMs() < 4500) {
        ASSERT_EQ(Ping(), ERR_OK) << "after " << watch.ElapsedMs() << " ms";
        platform::SleepMs(100);
    }
    EXPECT_EQ(AfterStartUp(m_dir), Lines{});
    const Lines service = LogMessages(ServiceLog(m_dir));
    EXPECT_TRUE(Contains(service, "beat counter wrapped to 0"));
    EXPECT_FALSE(Contains(service, "shutdown requested"));
}

struct LossCase
{
    const char* name;
    const char* scenario;
    bool stopOnRequest;  // command 9001; else the scenario stops the beat
    // Window for the loss, from the request (or from the end of the start-up).
    uint32_t minMs, maxMs;
};

class HeartbeatLoss : public Heartbeat, public ::testing::WithParamInterface<LossCase> {};

TEST_P(HeartbeatLoss, DisconnectsWithinTheBoundAndActsDisconnected)
{
    const LossCase& c = GetParam();
    Connect(c.scenario);
    if (c.stopOnRequest) {
        ASSERT_EQ(m_detector->Invoke(model::CMD_STOP_BEATING, nullptr, 0), ERR_OK);
    }
    Stopwatch watch;
    int32_t result = ERR_OK;
    ASSERT_TRUE(WaitUntil([&] { return (result = Ping()) != ERR_OK; }, 6000, 5))
        << "the proxy never noticed";
    const uint32_t lostAfter = watch.ElapsedMs();
    EXPECT_GE(lostAfter, c.minMs);
    EXPECT_LE(lostAfter, c.maxMs);
    EXPECT_TRUE(result == ERR_NOT_CONNECTED || result == ERR_NO_REPLY) << result;
    ASSERT_TRUE(WaitForLogLine(ProxyLog(m_dir), "End destroyed", 5000));

    // Every operation now finds the proxy disconnected, apart from the two offline attributes.
    AttrValue value;
    std::memset(&value, 0xAB, sizeof(value));
    EXPECT_EQ(m_detector->GetAttr(5002, &value), ERR_OK);
    EXPECT_EQ(value.bytes[0] | value.bytes[7], 0);
    EXPECT_EQ(value.bytes[8], 0xAB);
    EXPECT_EQ(m_detector->GetAttr(5003, &value), ERR_OK);
    ExpectEveryOperationNotConnected(m_detector);

    platform::SleepMs(200);  // later monitor cycles stay idle: one loss, one shutdown
    EXPECT_EQ(AfterStartUp(m_dir), kLossLines);
    DestroyDetectorObj(m_detector);
    m_detector = nullptr;
    EXPECT_EQ(AfterStartUp(m_dir), Concat({kLossLines, kUnconnectedDestroyLines}));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, HeartbeatLoss,
    ::testing::Values(
        // The last beat came at most one beat interval (100 ms) before the request.
        LossCase{"OnRequest", "", true, 1350, 2300},
        // The first beat came at most 500 ms before the start-up ended (the proxy pauses that
        // long after the launch); the last one 900 to 1000 ms after the first.
        LossCase{"AfterATime", "stop_beat_after_ms = 1000\n", false, 1800, 3400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Heartbeat, ProxyBeatsAboutEvery125MsAndASilentServiceIsLostAfter1500Ms)
{
    PassiveService service(m_dir);
    Connect("");
    ASSERT_TRUE(service.WaitOpen());
    const int32_t& proxyBeat = service.Region().nProxyBeat;
    std::vector<uint32_t> changes;
    int32_t last = LoadAcquire(proxyBeat);
    Stopwatch watch;
    while (watch.ElapsedMs() < 2000) {
        const int32_t now = LoadAcquire(proxyBeat);
        if (now != last) {
            EXPECT_EQ(uint32_t(now), uint32_t(last) + 1u);
            changes.push_back(watch.ElapsedMs());
            last = now;
        }
        platform::SleepMs(1);
    }
    ASSERT_GE(changes.size(), 8u);
    // Never faster than 100 ms, about 125 on average. This loop sees a beat late whenever it is
    // itself delayed, which shortens the next gap it measures by as much, so the lower bound is
    // checked over spans of four gaps, where one late sighting weighs little.
    const size_t span = 4;
    uint32_t shortestSpan = UINT32_MAX;
    for (size_t i = span; i < changes.size(); ++i)
        shortestSpan = std::min(shortestSpan, changes[i] - changes[i - span]);
    EXPECT_GE(shortestSpan, span * 100u - 20u);
    const uint32_t average = (changes.back() - changes.front()) / uint32_t(changes.size() - 1);
    EXPECT_GE(average, 110u);
    EXPECT_LE(average, 170u);

    service.SetBeating(false);
    Stopwatch silence;
    ASSERT_TRUE(service.WaitShutdown(5000));
    const uint32_t lostAfter = silence.ElapsedMs();
    EXPECT_GE(lostAfter, 1400u);  // the last beat may have come up to 100 ms before
    EXPECT_LE(lostAfter, 2000u);
}

TEST_F(Heartbeat, DestroyDuringTheMonitorsShutdownWaitsForIt)
{
    // Stops beating, then keeps the region 4 s past the shutdown notice.
    Connect("stop_beat_after_ms = 300\nignore_shutdown = 1\nhold_ms = 4000\n");
    ASSERT_TRUE(WaitForLogLine(ProxyLog(m_dir), "Waiting Service Exit", 5000));
    Stopwatch watch;
    DestroyDetectorObj(m_detector);
    m_detector = nullptr;
    const uint32_t took = watch.ElapsedMs();
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 9000u);  // the service's hold, not its 20 s exit limit
    // A loaded machine can stretch the wait past 5 s, which the destruction then reports.
    Lines lines = AfterStartUp(m_dir);
    std::erase_if(lines, [](const std::string& l) {
        return l.rfind("Waiting for the HeartbeatMonitor to end its shutdown", 0) == 0;
    });
    EXPECT_EQ(lines,
              (Lines{"Heartbeat stopped, schedule to Destroy", "Begain Destroy",
                     "EventProcessor thread stopped", "Waiting Service Exit", "Begain Destroy",
                     "Has been destroyed", "Service Exited", "End destroyed",
                     "HeartbeatMonitor thread stopped"}));
    // Nothing of the region is left in this process, nor in the service.
    EXPECT_EQ(platform::OpenNamedRegion(MakeObjectName(m_dir)), nullptr);
}

}  // namespace
