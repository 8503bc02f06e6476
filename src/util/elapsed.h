// Millisecond stopwatch on the wrapping 32-bit system tick.
#ifndef DETPROXY_UTIL_ELAPSED_H
#define DETPROXY_UTIL_ELAPSED_H

#include <cstdint>

// Unsigned difference, correct across the wrap of the counter.
constexpr uint32_t ElapsedBetween(uint32_t start, uint32_t now)
{
    return now - start;
}

uint32_t ElapsedSince(uint32_t start);

#endif
