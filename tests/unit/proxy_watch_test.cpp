// The simulator's watch of the proxy's beat, driven with chosen clock readings: the gone limit,
// the start-up wait before our first beat, and the fresh period a held-up simulator grants.
#include "endpoint/proxy_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct WatchCase
{
    const char* name;
    int64_t goneMs;
    bool beating;       // we beat already
    uint32_t silence;   // ms since the proxy's beat last moved, when the look comes
    uint32_t lookGap;   // ms since the watch's previous look
    bool beatMoved;     // the proxy's beat moved before the look
    bool expectGone;
    bool expectFresh;   // the proxy's silence counts from this look afterwards
};

class ProxyWatchCase : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ProxyWatchCase, DecidesAsTheBoundsSay)
{
    const WatchCase& c = GetParam();
    // Near the wrap of the system tick, so that every difference crosses it.
    const uint32_t now = 0x00000100u;
    const uint32_t beatSeen = now - c.silence;
    ProxyWatch watch(c.goneMs, 1, beatSeen);
    // Looks every 100 ms up to the previous one, as a loop that is never held up.
    const uint32_t previousLook = now - c.lookGap;
    for (uint32_t t = beatSeen; t != previousLook;) {
        t += std::min<uint32_t>(100, previousLook - t);
        ASSERT_FALSE(watch.Gone(1, c.beating, t));
    }
    EXPECT_EQ(watch.Gone(c.beatMoved ? 2 : 1, c.beating, now), c.expectGone);
    EXPECT_EQ(watch.SilentMs(now), c.expectFresh ? 0u : c.silence);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ProxyWatchCase,
    ::testing::Values(
        WatchCase{"SilenceOfExactlyTheLimitIsKept", 5000, true, 5000, 1, false, false, false},
        WatchCase{"SilenceOneOverTheLimitIsGone", 5000, true, 5001, 1, false, true, false},
        WatchCase{"AMovedBeatIsSeen", 5000, true, 4000, 1, true, false, true},
        WatchCase{"BeforeOurFirstBeatTheStartUpWaitIsAllowed", 5000, false, 20000, 1, false, false,
                  false},
        WatchCase{"BeforeOurFirstBeatOneOverBothIsGone", 5000, false, 20001, 1, false, true, false},
        WatchCase{"ScenarioLimitOf200", 200, true, 201, 1, false, true, false},
        WatchCase{"NoLimitIsNeverGone", 0, true, 100000, 1, false, false, false},
        // The simulator itself was stopped for 6 s, the proxy with it: a fresh period.
        WatchCase{"AHeldUpSimulatorGrantsAFreshPeriod", 5000, true, 6000, 6000, false, false, true},
        WatchCase{"LatenessOfExactly1500GrantsNothing", 5000, true, 5001, 1500, false, true, false},
        WatchCase{"LatenessOf1501GrantsAFreshPeriod", 5000, true, 5001, 1501, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// After a hold-up the proxy still has to beat: silent from the fresh period on, it is gone on
// the first look past the limit again.
TEST(ProxyWatch, AFreshPeriodEndsAtTheLimitLikeAnyOther)
{
    const uint32_t start = 0xFFFFF000u;  // the tick wraps during the run
    ProxyWatch watch(5000, 1, start);
    ASSERT_FALSE(watch.Gone(1, true, start + 7000));
    uint32_t now = start + 7000;
    while (!watch.Gone(1, true, now += 1))
        ASSERT_LT(now - start, 7000u + 6000u);
    EXPECT_EQ(now - start, 7000u + 5001u);
}

}  // namespace
