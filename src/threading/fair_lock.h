// A first-come, first-served lock, for locks held across a long wait. A critical section lets
// the thread that leaves take it straight back before a woken waiter has run, so one thread
// can keep it while others queue; here every thread enters in the order it asked.
#ifndef DETPROXY_THREADING_FAIR_LOCK_H
#define DETPROXY_THREADING_FAIR_LOCK_H

#include "threading/section_guard.h"

#include <atomic>
#include <cstdint>

class CFairLock
{
public:
    // A thread whose turn has not come looks spinCount times before it blocks.
    explicit CFairLock(uint32_t spinCount = 1024);
    CFairLock(const CFairLock&) = delete;
    CFairLock& operator=(const CFairLock&) = delete;

    // Not recursive: a thread that holds the lock and enters again waits for itself.
    void Enter();
    void Leave();

private:
    // A ticket lock: each thread draws the next ticket and enters when it is served.
    std::atomic<uint32_t> m_nNextTicket{0};
    std::atomic<uint32_t> m_nNowServing{0};
    uint32_t m_nSpinCount;
};

#endif
