// Waiting for a word in memory to change: the blocking half of locks of our own.
#ifndef DETPROXY_PLATFORM_WAIT_H
#define DETPROXY_PLATFORM_WAIT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

// Blocks the calling thread while word holds value; returns at once when it no longer does.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t value);
// Wakes every thread blocked on word. Call it after changing the word. It never blocks for
// long: a thread ended from outside (at the process's end) may have left a parking slot's
// lock held, and the wake then goes out without it. A waiter that misses a wake so sent looks
// at its word again after kWaitRecheckMs.
void WakeAllWaiting(const std::atomic<uint32_t>& word);
constexpr uint32_t kWaitRecheckMs = 50;
// How long a waker tries for a parking slot's lock before it wakes without it.
constexpr uint32_t kWakeLockTryMs = 20;

// Waiters are parked by the word's address in a few shared slots, so a word needs no object of
// its own: the slot of an address, for the backends.
constexpr size_t kParkingSlots = 64;
inline size_t ParkingSlotOf(const void* address)
{
    const auto bits = reinterpret_cast<uintptr_t>(address);
    return (bits >> 2 ^ bits >> 8) % kParkingSlots;
}

}  // namespace platform

#endif
