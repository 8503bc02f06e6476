#include "latest_frame.h"

#include <cstring>

namespace detctl::view {

LatestFrame::LatestFrame(size_t capacityPixels) : m_capacity(capacityPixels)
{
    // Value-initialised: every page is written now, not during the first frames.
    for (Frame& slot : m_slots)
        slot.pixels.assign(capacityPixels, 0);
}

bool LatestFrame::Offer(uint32_t number, uint32_t width, uint32_t height, const uint16_t* pixels)
{
    const uint64_t count = uint64_t(width) * height;
    if (count == 0 || count > m_capacity)
        return false;
    Frame& slot = m_slots[m_back];
    slot.number = number;
    slot.width = width;
    slot.height = height;
    std::memcpy(slot.pixels.data(), pixels, size_t(count) * sizeof(uint16_t));
    // Release: the reader that swaps this slot in sees its pixels.
    m_back = m_middle.exchange(uint8_t(m_back | kFresh), std::memory_order_acq_rel) & 3;
    return true;
}

const Frame* LatestFrame::TakeFresh()
{
    if (!(m_middle.load(std::memory_order_acquire) & kFresh))
        return nullptr;
    m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & 3;
    return &m_slots[m_front];
}

}  // namespace detctl::view
