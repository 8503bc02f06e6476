#include "proxy/timer_resolution.h"

#include "threading/section_lock.h"

namespace {
using platform::kIgnoreTimerResolution;
using platform::PowerThrottling;

struct Holders
{
    CSectionLock lock{1024};
    unsigned count = 0;
    PowerThrottlingAccess access{&platform::ReadPowerThrottling, &platform::WritePowerThrottling};
    // The timer bit as it was before the first hold, when the hold changed it.
    bool changed = false;
    PowerThrottling before;
};

Holders& AllHolders()
{
    // Never destroyed: a proxy may still release its hold while the process ends.
    static Holders* holders = new Holders;
    return *holders;
}

// policy, with the timer-resolution bit (controlled or not, on or off) as it is in bit.
PowerThrottling WithTimerBitOf(PowerThrottling policy, PowerThrottling bit)
{
    const auto take = [](uint32_t mask, uint32_t from) {
        return (mask & ~kIgnoreTimerResolution) | (from & kIgnoreTimerResolution);
    };
    return {take(policy.controlMask, bit.controlMask), take(policy.stateMask, bit.stateMask)};
}

// What a process has that never set a policy: the system decides everything. A policy that
// cannot be read (older systems read it not at all) is taken to be that.
PowerThrottling Current(const Holders& all)
{
    PowerThrottling policy;
    if (!all.access.read(policy))
        policy = PowerThrottling{};
    return policy;
}

void HonourTimerResolutionWhenHidden(Holders& all)
{
    const PowerThrottling before = Current(all);
    const PowerThrottling wanted =
        WithTimerBitOf(before, PowerThrottling{kIgnoreTimerResolution, 0});
    all.changed = wanted != before && all.access.write(wanted);
    all.before = before;
}

// Only the timer bit goes back: whatever else the host changed meanwhile stays as it is.
void RestorePowerThrottling(Holders& all)
{
    if (!all.changed)
        return;
    all.changed = false;
    all.access.write(WithTimerBitOf(Current(all), all.before));
}
}  // namespace

void TimerResolutionHold::Acquire()
{
    if (m_bHeld.exchange(true))
        return;
    Holders& all = AllHolders();
    CSectionGuard guard(all.lock);
    if (all.count++ == 0) {
        platform::RequestTimerResolution(kResolutionMs);
        HonourTimerResolutionWhenHidden(all);
    }
}

void TimerResolutionHold::Release()
{
    if (!m_bHeld.exchange(false))
        return;
    Holders& all = AllHolders();
    CSectionGuard guard(all.lock);
    if (--all.count == 0) {
        RestorePowerThrottling(all);
        platform::ReleaseTimerResolution(kResolutionMs);
    }
}

PowerThrottlingAccess UsePowerThrottlingAccess(PowerThrottlingAccess access)
{
    Holders& all = AllHolders();
    CSectionGuard guard(all.lock);
    const PowerThrottlingAccess previous = all.access;
    all.access = access;
    return previous;
}
