// The event thread pauses 1 ms between polls, which the system timer stretches to 15.6 ms
// unless the process asks for 1 ms resolution. The process holds that resolution while at least
// one of its proxies is connected, one request for all of them.
#ifndef DETPROXY_PROXY_TIMER_RESOLUTION_H
#define DETPROXY_PROXY_TIMER_RESOLUTION_H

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

#endif
