#include "proxy/timer_resolution.h"

#include "platform/time_text.h"
#include "threading/section_lock.h"

namespace {
struct Holders
{
    CSectionLock lock{1024};
    unsigned count = 0;
};

Holders& AllHolders()
{
    // Never destroyed: a proxy may still release its hold while the process ends.
    static Holders* holders = new Holders;
    return *holders;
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
        platform::KeepTimerResolutionWhenHidden();
    }
}

void TimerResolutionHold::Release()
{
    if (!m_bHeld.exchange(false))
        return;
    Holders& all = AllHolders();
    CSectionGuard guard(all.lock);
    if (--all.count == 0)
        platform::ReleaseTimerResolution(kResolutionMs);
}
