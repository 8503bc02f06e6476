#include "faults/address_rewrites.h"

#include "detproxy/detproxy.h"
#include "platform/time_text.h"
#include "util/elapsed.h"

#include <atomic>
#include <cstddef>

namespace {

// Long enough for any callback that copies a frame; short beside the beat's 1.5 s.
constexpr uint32_t kMostMsPerEvent = 50;

void Store(uint8_t* at, uint32_t value)
{
    // Relaxed atomic stores, so that none of the many is merged away.
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at)).store(value,
                                                                      std::memory_order_relaxed);
}

}  // namespace

AddressRewrites::AddressRewrites(const Scenario& scenario, CLog& log)
    : m_active(scenario.Flag("rewrite_image_addresses"))
{
    if (m_active)
        log.always(L"rewriting the image address words while each image event is pending");
}

void AddressRewrites::Tick(ServiceEndpoint& endpoint)
{
    if (!m_active || endpoint.EventBlockFree() ||
        !IsDetectorImageEvent(endpoint.Region().event.nEventCode))
        return;
    uint8_t* header = endpoint.EventData();
    const uint32_t start = platform::TickCount();
    // Null, the top of the address space, a kernel address, odd ones, and drawn ones.
    static const uint32_t kFixed[] = {0u, 0xFFFFFFFFu, 0x80000000u, 0xC0000000u, 1u, 0xFFFFFFF0u};
    while (!endpoint.EventBlockFree() &&
           ElapsedBetween(start, platform::TickCount()) < kMostMsPerEvent) {
        for (int i = 0; i < 64; ++i) {
            m_state = m_state * 1664525u + 1013904223u;
            const uint32_t wild = m_rewrites % 2 ? m_state : kFixed[(m_rewrites / 2) % 6];
            Store(header + offsetof(ImageHeader, pImage1), wild);
            Store(header + offsetof(ImageHeader, pImage2), wild ^ 0x5A5A5A5Au);
            ++m_rewrites;
        }
    }
}
