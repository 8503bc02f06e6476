// Records a stream without holding it up: the event callback copies a frame's first image into
// a slot of the frame pool and returns; writer threads write the slots behind it through one
// FrameWriter (a file per frame, or one multi-page TIFF) and give them back to the pool. A frame
// that finds no free slot is not saved; the callback never waits for a writer. The first failed
// write stops the writing: what was written before it stays, the frames after it are counted
// as not saved, and the reason is kept once.
#ifndef DETCTL_RECORDER_H
#define DETCTL_RECORDER_H

#include "frame_pool.h"
#include "frame_writer.h"

#include "hdf5_recording.h"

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
    // HDF5 files (hdf5_recording.h), compressed on the writer threads.
    bool hdf5 = false;
    detrecord::ChunkCompression compression = detrecord::ChunkCompression::None;
    uint32_t framesPerFile = 0;
    uint32_t width = 0, height = 0;  // every frame's, fixed by the file before the first
    std::vector<detrecord::DetectorValue> detector;
};

struct SavedFrame
{
    uint32_t sequence;  // the recorder's own numbering, which names the files
    int32_t frame;      // the service's frame number
    std::filesystem::path file;
};

class Recorder
{
public:
    static constexpr const char* kStackFileName = "stack.tif";

    // Starts the writers (and makes the stack file); throws std::runtime_error when it cannot.
    Recorder(FramePool& pool, const RecordSettings& settings);
    // The same with a writer of the caller's: the settings' writers count, its format not.
    Recorder(FramePool& pool, const RecordSettings& settings, std::unique_ptr<FrameWriter> writer);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // On the event thread: copies the image into a free slot and hands it to the writers. False,
    // with nothing kept, when no slot is free, the image is larger than a slot, or writing has
    // stopped after a failure.
    bool Offer(int32_t frame, uint32_t width, uint32_t height, const uint16_t* pixels);
    // Once no callback runs any more: the writers write what is left and end.
    void Finish();

    // After Finish: the frames written (in the recorder's sequence), and why writing stopped
    // (empty when it did not).
    const std::vector<SavedFrame>& Saved() const { return m_saved; }
    const std::string& Failure() const { return m_failure; }
    // Frames offered that were not saved: no free slot (or too large for one), or writing had
    // stopped (the frame that failed included).
    uint32_t NoSlot() const { return m_noSlot.load(); }
    uint32_t AfterFailure() const { return m_afterFailure.load(); }
    // Frames written per second, from the first frame offered to the last one written.
    double WrittenPerSecond() const;
    std::filesystem::path StackFile() const { return m_settings.dir / kStackFileName; }
    bool BigTiff() const { return m_writer->BigTiff(); }
    // The run's single file (the stack, the HDF5 file or its master); empty for a file per frame.
    std::filesystem::path File() const { return m_writer->File(); }

private:
    using Clock = std::chrono::steady_clock;

    void Write();
    void WriteSlot(const FrameSlot& slot);
    void Fail(uint32_t sequence, const std::string& why);
    void DropFramesAfterTheFailure();

    FramePool& m_pool;
    RecordSettings m_settings;
    std::unique_ptr<FrameWriter> m_writer;
    std::vector<std::thread> m_writers;
    std::atomic<bool> m_finishing{false};
    std::atomic<bool> m_started{false};
    // The lowest sequence whose write failed (UINT32_MAX: none has): the frames before it are
    // kept, none after it.
    std::atomic<uint32_t> m_failedSequence{UINT32_MAX};
    bool m_finished = false;
    Clock::time_point m_firstOffer{};
    uint32_t m_nextSequence = 0;  // the event thread's
    std::atomic<uint32_t> m_noSlot{0}, m_afterFailure{0};

    std::mutex m_lock;  // the writers' results
    std::vector<SavedFrame> m_saved;
    std::string m_failure;
    Clock::time_point m_lastWritten{};
};

}  // namespace detctl

#endif
