// The newest frame of a stream handed from the event callback to the server thread, latest
// wins: three slots allocated and touched up front, so the callback only copies and never waits
// or allocates, and the reader takes whatever came last, skipping what it had no time for.
#ifndef DETCTL_VIEW_LATEST_FRAME_H
#define DETCTL_VIEW_LATEST_FRAME_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace detctl::view {

struct Frame
{
    uint32_t number = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;  // width x height used, rows of width; capacity never changes
};

class LatestFrame
{
public:
    explicit LatestFrame(size_t capacityPixels);

    size_t CapacityPixels() const { return m_capacity; }

    // The writer's side (one thread): copies the frame in; false when it is larger than a slot.
    bool Offer(uint32_t number, uint32_t width, uint32_t height, const uint16_t* pixels);

    // The reader's side (one thread): the frame offered last since the previous take, or null.
    // It stays the reader's, unchanged, until the next take that returns a frame.
    const Frame* TakeFresh();

private:
    static constexpr uint8_t kFresh = 4;
    size_t m_capacity;
    std::array<Frame, 3> m_slots;
    uint8_t m_back = 0;                   // the writer's
    uint8_t m_front = 1;                  // the reader's
    std::atomic<uint8_t> m_middle{2};     // the slot between them, kFresh when not yet taken
};

}  // namespace detctl::view

#endif
