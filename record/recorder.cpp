#include "recorder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace detctl {

namespace {

// A writer with nothing to write looks again this soon: the pool holds the frames meanwhile,
// and the callback has nothing to signal.
constexpr auto kIdlePoll = std::chrono::milliseconds(1);

}  // namespace

Recorder::Recorder(FramePool& pool, const RecordSettings& settings)
    : Recorder(pool, settings, MakeFrameWriter(settings, pool.SlotPixels()))
{
}

Recorder::Recorder(FramePool& pool, const RecordSettings& settings,
                   std::unique_ptr<FrameWriter> writer)
    : m_pool(pool), m_settings(settings), m_writer(std::move(writer))
{
    const int writers = m_writer->Concurrent() ? std::max(m_settings.writers, 1) : 1;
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
    if (m_failedSequence.load(std::memory_order_acquire) != UINT32_MAX) {
        m_afterFailure.fetch_add(1);
        return false;
    }
    const uint64_t count = uint64_t(width) * height;
    FrameSlot* slot = count <= m_pool.SlotPixels() ? m_pool.Take() : nullptr;
    if (!slot) {
        m_noSlot.fetch_add(1);
        return false;
    }
    std::memcpy(slot->pixels, pixels, size_t(count) * 2);
    slot->sequence = m_nextSequence++;
    slot->frame = frame;
    slot->width = width;
    slot->height = height;
    slot->timeMs = std::chrono::duration<double, std::milli>(now - m_firstOffer).count();
    slot->wall = std::chrono::system_clock::now();
    m_pool.Hand(slot);
    return true;
}

void Recorder::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_finishing.store(true);
    for (std::thread& t : m_writers)
        if (t.joinable())
            t.join();
    try {
        m_writer->Close();
    } catch (const std::exception& e) {
        if (m_failure.empty())
            m_failure = e.what();
    }
    DropFramesAfterTheFailure();
    std::sort(m_saved.begin(), m_saved.end(), [](const SavedFrame& a, const SavedFrame& b) {
        return a.sequence < b.sequence;
    });
}

void Recorder::Write()
{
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
        // Held when writing stopped: not written. A frame before the failed one still is, also
        // when its writer comes to it only after the failure, so that no gap is left.
        if (slot->sequence > m_failedSequence.load())
            m_afterFailure.fetch_add(1);
        else
            WriteSlot(*slot);
        m_pool.Give(slot);
    }
}

void Recorder::WriteSlot(const FrameSlot& slot)
{
    std::filesystem::path file;
    try {
        file = m_writer->Write(slot.sequence, slot);
    } catch (const std::exception& e) {
        Fail(slot.sequence, e.what());
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_saved.push_back({slot.sequence, slot.frame, file});
    m_lastWritten = Clock::now();
}

void Recorder::Fail(uint32_t sequence, const std::string& why)
{
    m_afterFailure.fetch_add(1);
    std::lock_guard<std::mutex> guard(m_lock);
    // A second writer failing at the same moment (the same full disk) adds nothing to say.
    const uint32_t lowest = m_failedSequence.load();
    if (lowest == UINT32_MAX)
        m_failure = why;
    if (sequence < lowest)
        m_failedSequence.store(sequence);
}

void Recorder::DropFramesAfterTheFailure()
{
    // Writers of a file per frame write side by side: one may finish a later frame while an
    // earlier one fails, and a disk that was full has room again once the failed frame's part is
    // removed. Such a frame would leave a gap before it: it goes, and counts as not saved.
    // The writers of one file write in order, and their frames are never removed one by one.
    const uint32_t failed = m_failedSequence.load();
    if (failed == UINT32_MAX || !m_writer->File().empty())
        return;
    const auto after = std::remove_if(m_saved.begin(), m_saved.end(), [&](const SavedFrame& s) {
        if (s.sequence < failed)
            return false;
        std::error_code ec;
        std::filesystem::remove(s.file, ec);
        m_afterFailure.fetch_add(1);
        return true;
    });
    m_saved.erase(after, m_saved.end());
}

double Recorder::WrittenPerSecond() const
{
    if (!m_started.load(std::memory_order_acquire) || m_saved.empty())
        return 0;
    const double seconds = std::chrono::duration<double>(m_lastWritten - m_firstOffer).count();
    return seconds > 0 ? double(m_saved.size()) / seconds : 0;
}

}  // namespace detctl
