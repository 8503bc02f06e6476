// The event thread pauses 1 ms between polls, which the system timer stretches to 15.6 ms
// unless the process asks for 1 ms resolution. The process holds that resolution while at least
// one of its proxies is connected, one request for all of them, and for that time has its power
// policy honour it also while its windows are hidden: only that one bit of the policy is
// changed, and it is put back when the last hold goes.
#ifndef DETPROXY_PROXY_TIMER_RESOLUTION_H
#define DETPROXY_PROXY_TIMER_RESOLUTION_H

#include "platform/time_text.h"

#include <atomic>

class TimerResolutionHold
{
public:
    static constexpr unsigned kResolutionMs = 1;

    TimerResolutionHold() = default;
    ~TimerResolutionHold() { Release(); }
    TimerResolutionHold(const TimerResolutionHold&) = delete;
    TimerResolutionHold& operator=(const TimerResolutionHold&) = delete;

    // Each holder counts once, however often it acquires or releases.
    void Acquire();
    void Release();

private:
    std::atomic<bool> m_bHeld{false};
};

// How the holds read and write the process's power-throttling policy: the system's calls, or a
// stand-in that a test puts in their place. Returns the access used until then.
struct PowerThrottlingAccess
{
    bool (*read)(platform::PowerThrottling& policy);
    bool (*write)(const platform::PowerThrottling& policy);
};
PowerThrottlingAccess UsePowerThrottlingAccess(PowerThrottlingAccess access);

#endif
