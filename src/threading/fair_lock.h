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
    // The most turns out at once, each with its seat.
    static constexpr uint32_t kSeats = 64;

    // A thread whose turn has not come looks spinCount times before it yields or blocks.
    explicit CFairLock(uint32_t spinCount = 1024);
    CFairLock(const CFairLock&) = delete;
    CFairLock& operator=(const CFairLock&) = delete;

    // Not recursive: a thread that holds the lock and enters again waits for itself. A thread
    // that finds kSeats turns out waits until there is a seat for it, then for its turn.
    void Enter();
    void Leave();

    struct Attempt
    {
        bool entered = false;
        // Turns passed on because their thread no longer exists (it held the lock or queued
        // for it and was ended from outside, as the system does at the process's end).
        uint32_t turnsOfEndedThreads = 0;
    };
    // Enter, giving up after ms. Never blocks on anything but time: it polls, so it also works
    // when every other thread is gone, whatever they held. A thread given up on keeps its
    // place only until its turn comes: that turn is passed on.
    Attempt EnterWithin(uint32_t ms);

    // The turns out: that of the holder, if any, and those of the threads seated behind it.
    uint32_t Queued() const;

private:
    // Who waits for or holds a ticket. A ticket is drawn only with a seat for it, so every
    // thread that holds a turn is known by its seat; a deeper queue waits for one.
    static constexpr uint32_t kGivenUp = 0xFFFFFFFFu;  // never a thread id
    static constexpr uint32_t kPassedOn = 0xFFFFFFFEu;
    struct Seat
    {
        std::atomic<uint32_t> ticket{0};
        std::atomic<uint32_t> thread{0};  // its id, or kGivenUp, kPassedOn
        // With the id, what a new thread of that id lacks: its creation, in two halves, since
        // a 32-bit build need not have 64-bit atomics without a lock.
        std::atomic<uint32_t> createdLow{0};
        std::atomic<uint32_t> createdHigh{0};
    };

    // Draws the next ticket and takes its seat, while a seat is free; false otherwise, serving
    // then being the turn seen.
    bool DrawSeatedTicket(uint32_t& ticket, uint32_t& serving);
    // Serves next, passing on the turns given up, and wakes the waiters.
    void Serve(uint32_t next);
    bool PassGivenUpTurn(uint32_t ticket);
    // The turn served is that of a thread that no longer exists: passes it on.
    bool PassTurnOfEndedThread(uint32_t serving);

    // A ticket lock: each thread draws the next ticket and enters when it is served.
    std::atomic<uint32_t> m_nNextTicket{0};
    std::atomic<uint32_t> m_nNowServing{0};
    uint32_t m_nSpinCount;
    Seat m_seats[kSeats];
};

#endif
