// The heartbeat decision of one monitor cycle, driven with a fake clock.
#include "proxy/heartbeat.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// The region's two counters and the monitor's bookkeeping, with a clock the test sets.
struct Monitor
{
    int32_t nProxyBeat = 1;
    int32_t nServiceBeat = 1;
    uint32_t dwProxyBeatTick = 0;
    uint32_t dwServiceBeatTick = 0;
    int32_t nLastServiceBeat = 1;
    uint32_t clock = 0;

    // Both ticks at 'start', as the start-up leaves them.
    explicit Monitor(uint32_t start = 0)
        : dwProxyBeatTick(start), dwServiceBeatTick(start), clock(start)
    {
    }

    bool CycleAt(uint32_t now)
    {
        clock = now;
        return HeartbeatCycle(HeartbeatWords{nProxyBeat, nServiceBeat},
                              HeartbeatTicks{dwProxyBeatTick, dwServiceBeatTick, nLastServiceBeat},
                              [this] { return clock; });
    }
};

struct CycleCase
{
    const char* name;
    uint32_t proxyTickAge;    // ms since the last proxy beat when the cycle runs
    uint32_t serviceTickAge;  // ms since the service's beat was last seen to change
    bool serviceBeats;        // the service's counter changed before the cycle
    bool expectProxyBeat;
    bool expectLost;
    bool expectServiceTickReset;
};

class HeartbeatCycleCase : public ::testing::TestWithParam<CycleCase> {};

TEST_P(HeartbeatCycleCase, DecidesAsTheBoundsSay)
{
    const CycleCase& c = GetParam();
    // Near the wrap of the system tick, so that every difference crosses it.
    const uint32_t now = 0x00000100u;
    Monitor m;
    m.dwProxyBeatTick = now - c.proxyTickAge;
    m.dwServiceBeatTick = now - c.serviceTickAge;
    if (c.serviceBeats)
        m.nServiceBeat = 2;
    const bool lost = m.CycleAt(now);
    EXPECT_EQ(lost, c.expectLost);
    EXPECT_EQ(m.nProxyBeat, c.expectProxyBeat ? 2 : 1);
    EXPECT_EQ(m.dwProxyBeatTick, c.expectProxyBeat ? now : now - c.proxyTickAge);
    EXPECT_EQ(m.dwServiceBeatTick, c.expectServiceTickReset ? now : now - c.serviceTickAge);
    EXPECT_EQ(m.nLastServiceBeat, m.nServiceBeat);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HeartbeatCycleCase,
    ::testing::Values(
        CycleCase{"ProxyBeatNotAtExactly100", 100, 0, false, false, false, false},
        CycleCase{"ProxyBeatAt101", 101, 0, false, true, false, false},
        CycleCase{"SilenceOfExactly1500IsKept", 31, 1500, false, false, false, false},
        CycleCase{"SilenceOf1501IsLost", 31, 1501, false, false, true, false},
        CycleCase{"ABeatInTheLastCycleSavesIt", 31, 5000, true, false, false, true},
        // The monitor itself was held up for 2 s: fresh period, no shutdown.
        CycleCase{"LateMonitorGrantsAFreshPeriod", 2000, 2000, false, true, false, true},
        CycleCase{"LatenessOfExactly1500GrantsNothing", 1500, 1510, false, true, true, false},
        CycleCase{"LatenessOf1501GrantsAFreshPeriod", 1501, 1510, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Found by fuzzing: the monitor comes 2000 ms late and, once it has granted the fresh period,
// is held up for another 1600 ms before its decision. That hold-up is no silence of the service.
TEST(HeartbeatCycle, AFreshPeriodIsNotEndedInTheCycleThatGrantsIt)
{
    Monitor m;
    const uint32_t granted = 2000;
    const bool lost = HeartbeatCycle(
        HeartbeatWords{m.nProxyBeat, m.nServiceBeat},
        HeartbeatTicks{m.dwProxyBeatTick, m.dwServiceBeatTick, m.nLastServiceBeat},
        [&] { return m.dwServiceBeatTick == granted ? granted + 1600 : granted; });
    EXPECT_FALSE(lost);
    EXPECT_EQ(m.dwServiceBeatTick, granted);
    EXPECT_EQ(m.nProxyBeat, 2);
}

TEST(HeartbeatCycle, AWrappingServiceCounterCountsAsABeat)
{
    struct Wrap
    {
        int32_t before;
        int32_t after;
    };
    for (const Wrap w : {Wrap{-1, 0}, Wrap{INT_MAX, INT_MIN}}) {
        SCOPED_TRACE(w.before);
        Monitor m(1000);
        m.nServiceBeat = m.nLastServiceBeat = w.before;
        m.nServiceBeat = w.after;
        EXPECT_FALSE(m.CycleAt(1000 + 1400));
        EXPECT_EQ(m.dwServiceBeatTick, 1000u + 1400u);
        EXPECT_EQ(m.nLastServiceBeat, w.after);
        // Silent from here: lost only once 1500 ms have passed since the wrap was seen.
        EXPECT_FALSE(m.CycleAt(1000 + 1400 + 1500));
        EXPECT_TRUE(m.CycleAt(1000 + 1400 + 1501));
    }
}

TEST(HeartbeatCycle, AWrappingProxyCounterGoesOn)
{
    Monitor m;
    m.nProxyBeat = -1;
    m.CycleAt(101);
    EXPECT_EQ(m.nProxyBeat, 0);
    m.nProxyBeat = INT_MAX;
    m.CycleAt(202);
    EXPECT_EQ(m.nProxyBeat, INT_MIN);
}

// A run of cycles with a fixed pause: the proxy's beat never comes sooner than 100 ms after the
// previous one, and no later than one pause after that.
TEST(HeartbeatCycle, ProxyBeatPeriodWhateverThePause)
{
    for (uint32_t pause : {1u, 31u, 50u, 99u, 100u, 101u, 250u}) {
        SCOPED_TRACE(pause);
        Monitor m(0xFFFFF000u);  // the system tick wraps during the run
        std::vector<uint32_t> beatTimes;
        uint32_t now = m.clock;
        for (int i = 0; i < 400; ++i) {
            now += pause;
            m.nServiceBeat = i;  // a healthy service
            const int32_t before = m.nProxyBeat;
            ASSERT_FALSE(m.CycleAt(now));
            if (m.nProxyBeat != before) {
                ASSERT_EQ(m.nProxyBeat, before + 1);
                beatTimes.push_back(now);
            }
        }
        ASSERT_GE(beatTimes.size(), 2u);
        for (size_t i = 1; i < beatTimes.size(); ++i) {
            const uint32_t gap = beatTimes[i] - beatTimes[i - 1];
            EXPECT_GT(gap, 100u);
            EXPECT_LE(gap, 100u + pause);
        }
        if (pause == 31) {  // the monitor's own pause: every fourth cycle
            EXPECT_EQ(beatTimes[1] - beatTimes[0], 124u);
        }
    }
}

TEST(HeartbeatCycle, SilentServiceIsLostOnTheFirstCyclePastTheBound)
{
    Monitor m(5000);
    uint32_t now = 5000;
    int cycles = 0;
    while (!m.CycleAt(now += 31))
        ASSERT_LT(++cycles, 100);
    // 49 x 31 = 1519 is the first multiple of the pause above 1500.
    EXPECT_EQ(now - 5000, 1519u);
}

}  // namespace
