// The 1 ms timer resolution: one request for the process while any proxy is connected, released
// exactly once, and never asked for by a start-up that fails; the power policy's timer bit
// changed alone while it is held, and put back after.
#include "proxy/det_proxy.h"

#include "passive_service.h"
#include "test_support.h"

#include "platform/time_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// A stand-in for the process's power-throttling policy, as the system would keep it.
struct FakePolicy
{
    static inline platform::PowerThrottling policy;
    static inline bool readable = true;
    static inline std::vector<platform::PowerThrottling> writes;

    static bool Read(platform::PowerThrottling& p)
    {
        if (readable)
            p = policy;
        return readable;
    }
    static bool Write(const platform::PowerThrottling& p)
    {
        policy = p;
        writes.push_back(p);
        return true;
    }
};

using Policy = platform::PowerThrottling;
constexpr uint32_t kTimer = platform::kIgnoreTimerResolution;
constexpr uint32_t kSpeed = 0x1;  // execution speed, the other policy a host may control

struct PolicyCase
{
    const char* name;
    bool readable;
    Policy initial;
    std::optional<Policy> hostSetsWhileHeld;  // the host changes its own policy meanwhile
    Policy whileHeld;
    Policy after;
    size_t writes;
};

class PowerPolicyCase : public ::testing::TestWithParam<PolicyCase>
{
protected:
    void SetUp() override
    {
        m_system = UsePowerThrottlingAccess({&FakePolicy::Read, &FakePolicy::Write});
    }
    void TearDown() override { UsePowerThrottlingAccess(m_system); }
    PowerThrottlingAccess m_system{};
};

TEST_P(PowerPolicyCase, OnlyTheTimerBitChangesAndItGoesBack)
{
    const PolicyCase& c = GetParam();
    FakePolicy::policy = c.initial;
    FakePolicy::readable = c.readable;
    FakePolicy::writes.clear();
    {
        // Two holders, as two connected proxies: one change for both.
        TimerResolutionHold a, b;
        a.Acquire();
        b.Acquire();
        if (c.hostSetsWhileHeld)
            FakePolicy::policy = *c.hostSetsWhileHeld;
        else
            EXPECT_EQ(FakePolicy::policy, c.whileHeld);
        a.Release();
        if (c.hostSetsWhileHeld)
            EXPECT_EQ(FakePolicy::policy, *c.hostSetsWhileHeld) << "changed before the last release";
        else
            EXPECT_EQ(FakePolicy::policy, c.whileHeld) << "changed before the last release";
    }
    EXPECT_EQ(FakePolicy::policy, c.after);
    EXPECT_EQ(FakePolicy::writes.size(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerPolicyCase,
    ::testing::Values(
        PolicyCase{"TheHostsOtherPolicyIsKept", true, {kSpeed, kSpeed}, {},
                   {kSpeed | kTimer, kSpeed}, {kSpeed, kSpeed}, 2},
        PolicyCase{"AnIgnoringTimerBitIsTurnedOffAndBackOn", true, {kTimer, kTimer}, {},
                   {kTimer, 0}, {kTimer, kTimer}, 2},
        PolicyCase{"APolicyThatHonoursTheTimerAlreadyIsLeftAlone", true, {kTimer, 0}, {},
                   {kTimer, 0}, {kTimer, 0}, 0},
        PolicyCase{"WhatTheHostChangesMeanwhileStays", true, {kSpeed, kSpeed},
                   Policy{kSpeed | kTimer, 0}, {}, {kSpeed, 0}, 2},
        // Where the policy cannot be read, the timer bit is set alone, and the policy goes back
        // to what a process has that never set one.
        PolicyCase{"AnUnreadablePolicyIsSetAndReset", false, {kSpeed, kSpeed}, {}, {kTimer, 0},
                   {0, 0}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
