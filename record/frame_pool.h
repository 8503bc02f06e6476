// Frame buffers for recording, allocated and touched before a stream starts, so that the event
// callback only copies into memory that is already there. Slots move between two lock-free
// queues: free ones wait for the callback, filled ones for the writers. The callback never
// waits: when no slot is free the frame is not saved.
#ifndef DETCTL_FRAME_POOL_H
#define DETCTL_FRAME_POOL_H

#include <boost/lockfree/queue.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace detctl {

struct FrameSlot
{
    uint32_t sequence = 0;                      // the recorder's numbering of the frames it keeps
    int32_t frame = 0;                          // the service's frame number
    uint32_t width = 0, height = 0;
    double timeMs = 0;                          // since the stream's first frame
    std::chrono::system_clock::time_point wall; // when the callback took it
    uint16_t* pixels = nullptr;                 // room for the pool's SlotPixels()
};

class FramePool
{
public:
    // The most slots a pool has, whatever the budget.
    static constexpr size_t kMaxSlots = 4096;

    // Slots of slotPixels 16-bit pixels, as many as budgetBytes holds (at most kMaxSlots).
    // Throws std::bad_alloc when the memory is not there.
    FramePool(size_t slotPixels, uint64_t budgetBytes);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    static size_t SlotsFor(size_t slotPixels, uint64_t budgetBytes);
    size_t SlotPixels() const { return m_slotPixels; }
    size_t Slots() const { return m_slots.size(); }

    // Null when every slot is taken. One caller at a time (the event thread).
    FrameSlot* Take();
    // A filled slot, for the writers.
    void Hand(FrameSlot* slot);
    // The oldest filled slot; null when there is none.
    FrameSlot* Next();
    // A written slot, back to the free ones.
    void Give(FrameSlot* slot);

private:
    using IndexQueue = boost::lockfree::queue<uint32_t, boost::lockfree::fixed_sized<true>>;

    size_t m_slotPixels;
    std::vector<std::unique_ptr<uint16_t[]>> m_storage;
    std::vector<FrameSlot> m_slots;
    IndexQueue m_free;
    IndexQueue m_filled;
};

}  // namespace detctl

#endif
