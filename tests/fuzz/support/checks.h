// What every fuzz target checks with: a failed check aborts, which the fuzzer reports as a
// finding and saves the input for; memory around the code's buffers that the sanitizer guards.
#ifndef DETPROXY_FUZZ_CHECKS_H
#define DETPROXY_FUZZ_CHECKS_H

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// memcmp, for any count: an empty vector's data may be null.
inline bool SameBytes(const void* a, const void* b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// Whether all n bytes at p are value: the first is, and each equals the next.
inline bool AllBytes(const uint8_t* p, size_t n, uint8_t value)
{
    return n == 0 || (p[0] == value && std::memcmp(p, p + 1, n - 1) == 0);
}

// size bytes between two poisoned guard zones: any access of the code under test past either
// end is reported where it happens, not only once it lands in another allocation. The guard
// bytes are also compared afterwards, so a write the sanitizer cannot see (an uninstrumented
// copy) is found too.
class GuardedBuffer
{
public:
    static constexpr size_t kGuard = 4096;
    static constexpr uint8_t kGuardFill = 0xE7;

    GuardedBuffer(size_t size, uint8_t fill) : m_size(size), m_bytes(size + 2 * kGuard, kGuardFill)
    {
        std::fill(Data(), Data() + size, fill);
        Poison(true);
    }
    ~GuardedBuffer() { Poison(false); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* Data() { return m_bytes.data() + kGuard; }
    const uint8_t* Data() const { return m_bytes.data() + kGuard; }
    size_t Size() const { return m_size; }

    bool GuardsIntact()
    {
        Poison(false);
        const bool intact = AllBytes(m_bytes.data(), kGuard, kGuardFill) &&
                            AllBytes(m_bytes.data() + kGuard + m_size, kGuard, kGuardFill);
        Poison(true);
        return intact;
    }

private:
    void Poison(bool on)
    {
        uint8_t* front = m_bytes.data();
        uint8_t* back = front + kGuard + m_size;
        if (on) {
            ASAN_POISON_MEMORY_REGION(front, kGuard);
            ASAN_POISON_MEMORY_REGION(back, kGuard);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(front, kGuard);
            ASAN_UNPOISON_MEMORY_REGION(back, kGuard);
        }
    }

    size_t m_size;
    std::vector<uint8_t> m_bytes;
};

#endif
