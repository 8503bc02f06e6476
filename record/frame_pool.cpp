#include "frame_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace detctl {

size_t FramePool::SlotsFor(size_t slotPixels, uint64_t budgetBytes)
{
    const uint64_t slotBytes = std::max<uint64_t>(uint64_t(slotPixels) * 2, 1);
    return size_t(std::min<uint64_t>(budgetBytes / slotBytes, kMaxSlots));
}

FramePool::FramePool(size_t slotPixels, uint64_t budgetBytes)
    : m_slotPixels(slotPixels), m_slots(SlotsFor(slotPixels, budgetBytes)),
      m_free(std::max<size_t>(m_slots.size(), 1)), m_filled(std::max<size_t>(m_slots.size(), 1))
{
    m_storage.reserve(m_slots.size());
    for (size_t i = 0; i < m_slots.size(); ++i) {
        // Written through once, so that every page is committed before the stream starts.
        m_storage.emplace_back(new uint16_t[slotPixels]);
        std::memset(m_storage.back().get(), 0, slotPixels * 2);
        m_slots[i].pixels = m_storage.back().get();
        if (!m_free.bounded_push(uint32_t(i)))
            throw std::bad_alloc();
    }
}

FrameSlot* FramePool::Take()
{
    uint32_t index = 0;
    return m_free.pop(index) ? &m_slots[index] : nullptr;
}

void FramePool::Hand(FrameSlot* slot)
{
    // The queue holds every slot at once, so a push of one of ours always finds room.
    m_filled.bounded_push(uint32_t(slot - m_slots.data()));
}

FrameSlot* FramePool::Next()
{
    uint32_t index = 0;
    return m_filled.pop(index) ? &m_slots[index] : nullptr;
}

void FramePool::Give(FrameSlot* slot)
{
    m_free.bounded_push(uint32_t(slot - m_slots.data()));
}

}  // namespace detctl
