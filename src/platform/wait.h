// Waiting for a word in memory to change: the blocking half of locks of our own.
#ifndef DETPROXY_PLATFORM_WAIT_H
#define DETPROXY_PLATFORM_WAIT_H

#include <atomic>
#include <cstdint>

namespace platform {

// Blocks the calling thread while word holds value; returns at once when it no longer does.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t value);
// Wakes every thread blocked on word. Call it after changing the word.
void WakeAllWaiting(const std::atomic<uint32_t>& word);

}  // namespace platform

#endif
