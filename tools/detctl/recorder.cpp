#include "recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace detctl {

namespace {

// A writer with nothing to write looks again this soon: the pool holds the frames meanwhile,
// and the callback has nothing to signal.
constexpr auto kIdlePoll = std::chrono::milliseconds(1);

std::string TiffDateTime(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[24];
    std::strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

}  // namespace

Recorder::Recorder(FramePool& pool, const RecordSettings& settings)
    : m_pool(pool), m_settings(settings)
{
    if (m_settings.hdf5) {
        detrecord::Hdf5Layout layout;
        layout.dir = m_settings.dir;
        layout.compression = m_settings.compression;
        layout.width = m_settings.width;
        layout.height = m_settings.height;
        layout.framesPerFile = m_settings.framesPerFile;
        layout.detector = m_settings.detector;
        m_hdf5 = std::make_unique<detrecord::Hdf5Recording>(layout);
    }
    if (m_settings.stack)
        m_stack = std::make_unique<TiffStack>(StackFile(), m_settings.plannedFrames,
                                              uint64_t(pool.SlotPixels()) * 2, m_settings.deflate);
    const int writers = m_settings.stack ? 1 : std::max(m_settings.writers, 1);
    for (int i = 0; i < writers; ++i)
        m_writers.emplace_back([this] { Write(); });
}

Recorder::~Recorder()
{
    Finish();
}

bool Recorder::Offer(int32_t frame, uint32_t width, uint32_t height, const uint16_t* pixels)
{
    const Clock::time_point now = Clock::now();
    if (!m_started.load(std::memory_order_relaxed)) {
        m_firstOffer = now;
        m_started.store(true, std::memory_order_release);
    }
    const uint64_t count = uint64_t(width) * height;
    if (count > m_pool.SlotPixels())
        return false;
    FrameSlot* slot = m_pool.Take();
    if (!slot)
        return false;
    std::memcpy(slot->pixels, pixels, size_t(count) * 2);
    slot->frame = frame;
    slot->width = width;
    slot->height = height;
    slot->timeMs = std::chrono::duration<double, std::milli>(now - m_firstOffer).count();
    slot->wall = std::chrono::system_clock::now();
    slot->sequence = m_taken++;
    m_pool.Hand(slot);
    return true;
}

void Recorder::Finish()
{
    m_finishing.store(true);
    for (std::thread& t : m_writers)
        if (t.joinable())
            t.join();
    if (m_stack) {
        try {
            m_stack->Close();
        } catch (const std::exception& e) {
            m_errors.push_back(e.what());
        }
    }
    if (m_hdf5) {
        try {
            m_hdf5->Close();
        } catch (const std::exception& e) {
            m_errors.push_back(e.what());
        }
    }
    std::sort(m_saved.begin(), m_saved.end(),
              [](const SavedFrame& a, const SavedFrame& b) { return a.frame < b.frame; });
}

void Recorder::Write()
{
    std::vector<uint8_t> chunk;  // this writer's, reused frame after frame
    for (;;) {
        // Read before looking, so that a slot handed just before the end is still seen.
        const bool last = m_finishing.load();
        FrameSlot* slot = m_pool.Next();
        if (!slot) {
            if (last)
                return;
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        if (m_hdf5) {
            StoreHdf5(slot, chunk);  // gives the slot back itself
            continue;
        }
        WriteSlot(*slot);
        m_pool.Give(slot);
    }
}

// Compressed here, beside the other writers; stored in the order Offer took the frames, so that
// the file's frames follow the stream and a reader never sees a frame missing between two.
void Recorder::StoreHdf5(FrameSlot* taken, std::vector<uint8_t>& chunk)
{
    const FrameSlot slot = *taken;
    const bool encoded = detrecord::EncodeChunk(m_settings.compression, slot.pixels,
                                                size_t(slot.width) * slot.height, chunk);
    // The pixels are in the chunk now: the slot may take the next frame.
    m_pool.Give(taken);
    std::unique_lock<std::mutex> turn(m_storeLock);
    m_turn.wait(turn, [&] { return m_nextToStore == slot.sequence; });
    std::string error;
    if (m_storeFailed) {
        // After the first failure nothing more is stored; the summary counts what was.
    } else if (!encoded) {
        error = "frame " + std::to_string(slot.frame) + ": the " +
                std::string(detrecord::NameOf(m_settings.compression)) + " compressor failed";
        m_storeFailed = true;
    } else if (slot.width != m_settings.width || slot.height != m_settings.height) {
        error = "frame " + std::to_string(slot.frame) + " is " + std::to_string(slot.width) +
                " x " + std::to_string(slot.height) + ", the HDF5 file's frames " +
                std::to_string(m_settings.width) + " x " + std::to_string(m_settings.height);
        m_storeFailed = true;
    } else {
        try {
            const uint64_t index = m_hdf5->Frames();
            m_hdf5->Append(slot.frame, slot.timeMs, chunk.data(), chunk.size());
            std::lock_guard<std::mutex> guard(m_lock);
            m_saved.push_back({slot.frame, m_hdf5->FileOf(index).string()});
            m_lastWritten = Clock::now();
        } catch (const std::exception& e) {
            error = e.what();
            m_storeFailed = true;
        }
    }
    if (!error.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_errors.push_back(error);
    }
    ++m_nextToStore;
    turn.unlock();
    m_turn.notify_all();
}

void Recorder::WriteSlot(const FrameSlot& slot)
{
    char name[48];
    Gray16Image image{slot.width, slot.height, slot.pixels, "frame " + std::to_string(slot.frame),
                      {}, TiffDateTime(slot.wall)};
    std::snprintf(name, sizeof(name), "frame %d at %.3f ms", slot.frame, slot.timeMs);
    image.pageName = name;
    std::string file;
    try {
        if (m_stack) {
            m_stack->Add(image);
            file = StackFile().string();
        } else {
            std::snprintf(name, sizeof(name), "frame_%06d.%s", slot.frame,
                          m_settings.png ? "png" : "tif");
            const std::filesystem::path path = m_settings.dir / name;
            if (m_settings.png)
                WritePng(path, image);
            else
                WriteTiff(path, image, m_settings.deflate);
            file = path.string();
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_errors.push_back(e.what());
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_saved.push_back({slot.frame, file});
    m_lastWritten = Clock::now();
}

double Recorder::WrittenPerSecond() const
{
    if (!m_started.load(std::memory_order_acquire) || m_saved.empty())
        return 0;
    const double seconds = std::chrono::duration<double>(m_lastWritten - m_firstOffer).count();
    return seconds > 0 ? double(m_saved.size()) / seconds : 0;
}

}  // namespace detctl
