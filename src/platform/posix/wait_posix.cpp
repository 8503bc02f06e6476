#include "platform/wait.h"

#include <pthread.h>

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
    // Tested under the slot's lock, which a waker takes after its change: no wake is missed.
    while (word.load() == value)
        pthread_cond_wait(&slot.changed, &slot.lock);
    pthread_mutex_unlock(&slot.lock);
}

void WakeAllWaiting(const std::atomic<uint32_t>& word)
{
    ParkingSlot& slot = SlotOf(&word);
    pthread_mutex_lock(&slot.lock);
    pthread_mutex_unlock(&slot.lock);
    // Other words may share the slot: their waiters test again and go back to sleep.
    pthread_cond_broadcast(&slot.changed);
}

}  // namespace platform
