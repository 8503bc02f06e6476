#include "platform/wait.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

struct ParkingSlot
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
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
    pthread_mutex_lock(&slot.lock);
    // Tested under the slot's lock, which a waker takes after its change: no wake is missed
    // but one sent without the lock, and that one the timed wait makes good.
    while (word.load() == value) {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += long(kWaitRecheckMs) * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        pthread_cond_timedwait(&slot.changed, &slot.lock, &until);
    }
    pthread_mutex_unlock(&slot.lock);
}

void WakeAllWaiting(const std::atomic<uint32_t>& word)
{
    ParkingSlot& slot = SlotOf(&word);
    // The lock is held only for a waiter's test of its word: one that is held longer belongs to
    // a thread that no longer runs.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool locked = false;
    for (;;) {
        locked = pthread_mutex_trylock(&slot.lock) == 0;
        if (locked)
            break;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waitedMs = (now.tv_sec - start.tv_sec) * 1000LL +
                                   (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (waitedMs >= kWakeLockTryMs)
            break;
        sched_yield();
    }
    if (locked)
        pthread_mutex_unlock(&slot.lock);
    // Other words may share the slot: their waiters test again and go back to sleep.
    pthread_cond_broadcast(&slot.changed);
}

}  // namespace platform
