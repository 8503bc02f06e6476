// The heartbeat against a live service: a slow but steady service keeps the connection, a silent
// one loses it within the bound, and what the client sees and logs afterwards.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "log_lines.h"
#include "machine_timing.h"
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
    RegionWatch watch(m_dir);
    ASSERT_TRUE(watch.Watching());
    Stopwatch elapsed;
    while (elapsed.ElapsedMs() < 4500) {
        const int32_t result = Ping();
        if (result == ERR_OK) {
            platform::SleepMs(100);
            continue;
        }
        // A loss is right only when the service itself went silent for longer than the bound,
        // as a machine that holds its process up can make it; the gaps between the beats the
        // watch saw tell.
        watch.WaitShutdown(5000);
        std::vector<RegionWatch::Change> beats = watch.Changes(RegionWatch::kServiceBeat);
        const std::vector<RegionWatch::Change> notice = watch.Changes(RegionWatch::kShutdown);
        if (!notice.empty())  // the silence that ended with the notice
            beats.push_back(notice[0]);
        uint32_t longestSilence = 0;
        for (size_t i = 1; i < beats.size(); ++i)
            longestSilence = std::max(longestSilence, beats[i].after - beats[i - 1].atOrBefore);
        if (longestSilence > kServiceSilenceMs)
            GTEST_SKIP() << "the machine held the service up: no beat for at least "
                         << longestSilence << " ms";
        FAIL() << "disconnected (" << result << ") after " << elapsed.ElapsedMs()
               << " ms; the longest silence between beats at most " << longestSilence << " ms";
    }
    watch.Stop();
    EXPECT_EQ(AfterStartUp(m_dir), Lines{});
    const Lines service = LogMessages(ServiceLog(m_dir));
    EXPECT_TRUE(Contains(service, "beat counter wrapped to 0"));
    EXPECT_FALSE(Contains(service, "shutdown requested"));
}

// The shutdown notice the watch saw, checked against the silence bound.
void ExpectNoticeWithinTheBound(const RegionWatch& watch, const CycleProbe& monitor)
{
    const std::vector<RegionWatch::Change> notice = watch.Changes(RegionWatch::kShutdown);
    ASSERT_EQ(notice.size(), 1u) << "no shutdown notice seen";
    ExpectEndedBySilence("the shutdown notice", watch, notice[0].after, notice[0].atOrBefore, 0,
                         0, monitor);
}

struct LossCase
{
    const char* name;
    const char* scenario;
    bool stopOnRequest;  // command 9001; else the scenario stops the beat
};

class HeartbeatLoss : public Heartbeat, public ::testing::WithParamInterface<LossCase> {};

TEST_P(HeartbeatLoss, DisconnectsWithinTheBoundAndActsDisconnected)
{
    const LossCase& c = GetParam();
    CycleProbe monitor(kMonitorPauseMs);
    Connect(c.scenario);
    RegionWatch watch(m_dir);
    ASSERT_TRUE(watch.Watching());
    if (c.stopOnRequest) {
        ASSERT_EQ(m_detector->Invoke(model::CMD_STOP_BEATING, nullptr, 0), ERR_OK);
    }
    int32_t result = ERR_OK;
    ASSERT_TRUE(WaitUntil([&] { return (result = Ping()) != ERR_OK; }, 10000, 5))
        << "the proxy never noticed";
    EXPECT_TRUE(result == ERR_NOT_CONNECTED || result == ERR_NO_REPLY) << result;
    ASSERT_TRUE(watch.WaitShutdown(5000));
    ExpectNoticeWithinTheBound(watch, monitor);
    watch.Stop();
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
    ::testing::Values(LossCase{"OnRequest", "", true},
                      LossCase{"AfterATime", "stop_beat_after_ms = 1000\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Heartbeat, ProxyBeatsAboutEvery125MsAndASilentServiceIsLostAfter1500Ms)
{
    CycleProbe monitor(kMonitorPauseMs);
    PassiveService service(m_dir);
    Connect("");
    ASSERT_TRUE(service.WaitOpen());
    RegionWatch watch(m_dir);
    ASSERT_TRUE(watch.Watching());
    ASSERT_TRUE(WaitUntil([&] { return watch.Changes(RegionWatch::kProxyBeat).size() >= 12; },
                          10000));
    const std::vector<RegionWatch::Change> beats = watch.Changes(RegionWatch::kProxyBeat);
    // Never sooner than 100 ms after the previous beat (the monitor's strict "more than 100" on
    // whole milliseconds), and no later than one monitor cycle after that. A watch held up past
    // a beat sees two at once: they still took 100 ms each.
    uint32_t longest = 0;
    for (size_t i = 1; i < beats.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t steps = uint32_t(beats[i].value) - uint32_t(beats[i - 1].value);
        EXPECT_GE(steps, 1u);
        EXPECT_GE(beats[i].atOrBefore - beats[i - 1].after, steps * 100u);
        if (steps == 1)
            longest = std::max(longest, beats[i].after - beats[i - 1].atOrBefore);
    }
    // A monitor that beats every fourth cycle of 31 ms does so about every 125 ms; one cycle past
    // the 100 ms is as late as a beat may come.
    EXPECT_TRUE(WithinBound("the longest gap between two proxy beats", longest,
                            {101 + kMonitorPauseMs, monitor.LateMs(),
                             "the lateness of the " + monitor.Describe()}));

    service.SetBeating(false);
    ASSERT_TRUE(watch.WaitShutdown(10000));
    ExpectNoticeWithinTheBound(watch, monitor);
}

TEST_F(Heartbeat, DestroyDuringTheMonitorsShutdownWaitsForIt)
{
    // Stops beating, then keeps the region 4 s past the shutdown notice.
    CycleProbe machine(kMonitorPauseMs);
    Connect("stop_beat_after_ms = 300\nignore_shutdown = 1\nhold_ms = 4000\n");
    RegionWatch watch(m_dir);
    ASSERT_TRUE(watch.Watching());
    ASSERT_TRUE(WaitForLogLine(ProxyLog(m_dir), "Waiting Service Exit", 10000));
    DestroyDetectorObj(m_detector);
    m_detector = nullptr;
    const uint32_t returned = platform::TickCount();
    const std::vector<RegionWatch::Change> notice = watch.Changes(RegionWatch::kShutdown);
    ASSERT_EQ(notice.size(), 1u);
    // The service keeps the region 4 s from the notice on; the monitor's wait then notices within
    // a poll of 200 ms and pauses 100 ms. Its 20 s exit limit would show.
    EXPECT_GE(returned - notice[0].after, 4000u);
    EXPECT_TRUE(WithinBound("the destroy, from the shutdown notice", returned - notice[0].atOrBefore,
                            {4000 + 200 + 100, 4 * machine.LongestCycleMs(),
                             "4 x the " + machine.Describe() +
                                 ": the service's hold and poll, the exit poll, the return"}));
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
