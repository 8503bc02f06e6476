// Records a stream without holding it up: the event callback copies a frame's first image into
// a slot of the frame pool and returns; writer threads write the slots behind it, one file per
// frame (TIFF or PNG) or one multi-page TIFF, and give them back to the pool. A frame that finds
// no free slot is not saved; the callback never waits for a writer.
#ifndef DETCTL_RECORDER_H
#define DETCTL_RECORDER_H

#include "frame_pool.h"
#include "tiff_stack.h"

#include "hdf5_recording.h"

#include <atomic>
#include <condition_variable>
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
    // HDF5: the writers compress the frames side by side and store them in the order taken.
    bool hdf5 = false;
    detrecord::ChunkCompression compression = detrecord::ChunkCompression::None;
    uint32_t framesPerFile = 0;
    uint32_t width = 0, height = 0;  // every frame's, fixed by the file before the first
    std::vector<detrecord::DetectorValue> detector;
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

    // Starts the writers (and makes the stack or HDF5 file); throws std::runtime_error when it
    // cannot.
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
    // The HDF5 file a reader opens (the master with framesPerFile); empty without HDF5.
    std::filesystem::path Hdf5File() const { return m_hdf5 ? m_hdf5->MainFile() : std::filesystem::path(); }

private:
    using Clock = std::chrono::steady_clock;

    void Write();
    void WriteSlot(const FrameSlot& slot);
    void StoreHdf5(FrameSlot* slot, std::vector<uint8_t>& chunk);

    FramePool& m_pool;
    RecordSettings m_settings;
    std::unique_ptr<TiffStack> m_stack;
    std::unique_ptr<detrecord::Hdf5Recording> m_hdf5;
    uint64_t m_taken = 0;          // slots taken by Offer (the event thread's alone)
    std::mutex m_storeLock;        // HDF5: whose turn it is to store
    std::condition_variable m_turn;
    uint64_t m_nextToStore = 0;
    bool m_storeFailed = false;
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
