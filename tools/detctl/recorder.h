// Records a stream without holding it up: the event callback copies a frame's first image into
// a slot of the frame pool and returns; writer threads write the slots behind it, one file per
// frame (TIFF or PNG) or one multi-page TIFF, and give them back to the pool. A frame that finds
// no free slot is not saved; the callback never waits for a writer.
#ifndef DETCTL_RECORDER_H
#define DETCTL_RECORDER_H

#include "frame_pool.h"
#include "tiff_stack.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace detctl {

struct RecordSettings
{
    std::filesystem::path dir;
    bool png = false;
    bool deflate = false;
    bool stack = false;            // one multi-page TIFF, written by one writer in frame order
    int writers = 2;
    uint32_t plannedFrames = 0;    // the frames the stack is planned for
};

struct SavedFrame
{
    int32_t frame;
    std::string file;
};

class Recorder
{
public:
    static constexpr const char* kStackFileName = "stack.tif";

    // Starts the writers (and makes the stack file); throws std::runtime_error when it cannot.
    Recorder(FramePool& pool, const RecordSettings& settings);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // On the event thread: copies the image into a free slot and hands it to the writers. False,
    // with nothing kept, when no slot is free or the image is larger than a slot.
    bool Offer(int32_t frame, uint32_t width, uint32_t height, const uint16_t* pixels);
    // Once no callback runs any more: the writers write what is left and end.
    void Finish();

    // After Finish: the frames written (by frame number), and what failed.
    const std::vector<SavedFrame>& Saved() const { return m_saved; }
    const std::vector<std::string>& Errors() const { return m_errors; }
    // Frames written per second, from the first frame offered to the last one written.
    double WrittenPerSecond() const;
    std::filesystem::path StackFile() const { return m_settings.dir / kStackFileName; }
    bool BigTiff() const { return m_stack && m_stack->Big(); }

private:
    using Clock = std::chrono::steady_clock;

    void Write();
    void WriteSlot(const FrameSlot& slot);

    FramePool& m_pool;
    RecordSettings m_settings;
    std::unique_ptr<TiffStack> m_stack;
    std::vector<std::thread> m_writers;
    std::atomic<bool> m_finishing{false};
    std::atomic<bool> m_started{false};
    Clock::time_point m_firstOffer{};

    std::mutex m_lock;  // the writers' results
    std::vector<SavedFrame> m_saved;
    std::vector<std::string> m_errors;
    Clock::time_point m_lastWritten{};
};

}  // namespace detctl

#endif
