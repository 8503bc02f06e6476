// Every flag and counter in the shared region is read and written through these, so that data
// written before a flag store is visible to the peer that sees the flag.
#ifndef DETPROXY_PROTOCOL_REGION_ACCESS_H
#define DETPROXY_PROTOCOL_REGION_ACCESS_H

#include <atomic>
#include <cstdint>

inline int32_t LoadAcquire(const int32_t& word)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}

inline void StoreRelease(int32_t& word, int32_t value)
{
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}

// Stores desired only while the word still holds expected; whether it did.
inline bool CompareExchange(int32_t& word, int32_t expected, int32_t desired)
{
    return std::atomic_ref<int32_t>(word).compare_exchange_strong(expected, desired,
                                                                  std::memory_order_acq_rel);
}

#endif
