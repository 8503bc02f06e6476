#include "platform/wait.h"

#include "platform/win32/windows_support.h"

#include <cstddef>

namespace platform {

namespace {

// Slim reader/writer locks and condition variables are there since Vista
// (WaitOnAddress only since Windows 8), and initialised by zero filling.
struct ParkingSlot
{
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
};
ParkingSlot g_slots[kParkingSlots];

ParkingSlot& SlotOf(const void* address)
{
    return g_slots[ParkingSlotOf(address)];
}

}  // namespace

void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t value)
{
    ParkingSlot& slot = SlotOf(&word);
    ::AcquireSRWLockExclusive(&slot.lock);
    // Tested under the slot's lock, which a waker takes after its change: no wake is missed
    // but one sent without the lock, and that one the timed wait makes good.
    while (word.load() == value)
        ::SleepConditionVariableSRW(&slot.changed, &slot.lock, kWaitRecheckMs, 0);
    ::ReleaseSRWLockExclusive(&slot.lock);
}

void WakeAllWaiting(const std::atomic<uint32_t>& word)
{
    ParkingSlot& slot = SlotOf(&word);
    // The lock is held only for a waiter's test of its word: one that is held longer belongs to
    // a thread that no longer runs.
    const DWORD start = ::GetTickCount();
    bool locked = false;
    while (!(locked = ::TryAcquireSRWLockExclusive(&slot.lock) != FALSE) &&
           ::GetTickCount() - start < kWakeLockTryMs)
        ::SwitchToThread();
    if (locked)
        ::ReleaseSRWLockExclusive(&slot.lock);
    // Other words may share the slot: their waiters test again and go back to sleep.
    ::WakeAllConditionVariable(&slot.changed);
}

}  // namespace platform
