// Figures of recording: how long a callback holds each frame while detctl's recorder saves
// every frame, against a plain copy of the frame; and the frames per second detctl's recorder
// writes (TIFF files, HDF5 uncompressed, HDF5 bitshuffle/LZ4) when the benchmark's service posts
// frames it drew before the stream as fast as they are taken, so that the writing is the limit:
// against the disk's own sequential write of the same bytes into the same folder, and for
// bitshuffle/LZ4 against the compressor's own rate on the same frames on as many threads.
#include "rig.h"

#include "chunk_codec.h"
#include "frame_pool.h"
#include "hdf5_recording.h"
#include "recorder.h"

#include "davrel/test_pattern.h"

#include "probe.h"
#include "os/processes.h"
#include "util/text_utils.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

namespace {

// The callback's hold, in this process, on image events of the benchmark's service, which writes
// each frame's images anew before it posts them: with the recorder of detctl (its own library,
// writing every frame into files behind the callback), or with a bare copy of the first image
// into the next of as many buffers as the recorder's default pool has.
class HoldProbe
{
public:
    static constexpr int kSlots = 64;

    HoldProbe()
    {
        for (auto& b : m_to) {
            b = std::make_unique<uint8_t[]>(kFrameBytes);
            std::memset(b.get(), 0, kFrameBytes);
        }
        m_holdUs.reserve(4096);
    }
    // Null: the bare copy.
    void Use(detctl::Recorder* recorder) { m_recorder.store(recorder); }
    void Take(int32_t frame, int32_t dataLen, const void* data)
    {
        const int64_t start = ClockTicks();
        ImageHeader h{};
        if (data && dataLen >= int32_t(sizeof(h)))
            std::memcpy(&h, data, sizeof(h));
        if (const uint16_t* image = DetectorImage1(&h, data, dataLen)) {
            if (detctl::Recorder* recorder = m_recorder.load())
                recorder->Offer(frame, uint32_t(h.nDim1), uint32_t(h.nDim2), image);
            else
                std::memcpy(m_to[m_next++ % kSlots].get(), image, kFrameBytes);
        }
        if (m_holdUs.size() < m_holdUs.capacity())
            m_holdUs.push_back(Rig::TicksToUs(ClockTicks() - start));
        m_taken.fetch_add(1);
    }
    int Taken() const { return m_taken.load(); }
    void MoveHolds(std::vector<double>& samples)
    {
        samples.insert(samples.end(), m_holdUs.begin(), m_holdUs.end());
        m_holdUs.clear();
    }

private:
    std::unique_ptr<uint8_t[]> m_to[kSlots];
    int m_next = 0;
    std::atomic<detctl::Recorder*> m_recorder{nullptr};
    std::vector<double> m_holdUs;
    std::atomic<int> m_taken{0};
};

HoldProbe* g_probe = nullptr;

void DETPROXY_CDECL OnImage(int32_t nValue1, int32_t nEventCode, int32_t, void*, int32_t, int32_t,
                            int32_t nDataLen, void* pEventData)
{
    if (g_probe && nEventCode == EVENT_IMAGE)
        g_probe->Take(nValue1, nDataLen, pEventData);
}

// Posts frames one at a time, 20 ms apart (50 frames/s), each once the previous was taken.
void Stream(Rig& rig, HoldProbe& probe, int frames)
{
    Control& c = rig.control();
    for (int i = 0; i < frames; ++i) {
        const int before = probe.Taken();
        const int64_t start = ClockTicks();
        c.postLeft.store(1);
        while (probe.Taken() == before && Rig::MsSince(start) < 5000)
            platform::SleepMs(1);
        while (Rig::MsSince(start) < 20)
            platform::SleepMs(1);
    }
}

void CallbackHold(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"recording: callback hold per 2048x1024 frame, --every 1 at 50/s",
             "memcpy of the frame into a buffer", "us"};
    const int frames = rig.Pick(100, 20);
    rig.ResetControl();
    auto probe = std::make_unique<HoldProbe>();
    g_probe = probe.get();
    IDetector* d = rig.Connect("record-hold", OnImage);
    if (!d)
        return;
    Control& c = rig.control();
    c.postTarget = kPostToProxy;
    c.eventCode = EVENT_IMAGE;
    c.dim1 = kDim1;
    c.dim2 = kDim2;
    c.dataLen = int32_t(sizeof(ImageHeader) + 2 * kFrameBytes);
    c.fillImages = 1;
    detctl::FramePool pool(size_t(kDim1) * kDim2, 256ull << 20);
    int round = 0;
    Interleave(
        rig.Pick(4, 1), f,
        [&](std::vector<double>& samples) {
            detctl::RecordSettings settings;
            settings.dir = rig.WorkDir("record-hold-" + std::to_string(round++));
            {
                detctl::Recorder recorder(pool, settings);
                probe->Use(&recorder);
                Stream(rig, *probe, frames);
                probe->Use(nullptr);  // the event thread is idle: nothing is posted now
                recorder.Finish();
            }
            probe->MoveHolds(samples);
            std::error_code ec;
            std::filesystem::remove_all(settings.dir, ec);
        },
        [&](std::vector<double>& samples) {
            Stream(rig, *probe, frames);
            probe->MoveHolds(samples);
        });
    DestroyDetectorObj(d);
    g_probe = nullptr;
    rig.ResetControl();
    figures.push_back(f);
}

// Frames per second of writing frames' bytes sequentially into one file of dir, by the C library
// in frame-sized writes, closed (and so handed to the system) at the end.
double SequentialWritePerSecond(const std::wstring& dir, int frames)
{
    std::vector<uint8_t> frame(kFrameBytes, 0x5A);
    const std::wstring file = dir + L"sequential.bin";
    const int64_t start = ClockTicks();
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out)
        return 0;
    bool written = true;
    for (int i = 0; i < frames && written; ++i)
        written = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
    written = std::fclose(out) == 0 && written;
    const double seconds = Rig::MsSince(start) / 1000;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(file), ec);
    return written && seconds > 0 ? frames / seconds : 0;
}

// The writers' threads, as detctl's default.
constexpr int kWriters = 2;

// The recorder fed by the benchmark's service with the frames it drew before the stream, posted
// as fast as the callback takes them: frames per second written, 0 (printed) on a failure.
double RecordedPerSecond(Rig& rig, HoldProbe& probe, detctl::FramePool& pool,
                         const detctl::RecordSettings& settings, int frames)
{
    double rate = 0;
    {
        detctl::Recorder recorder(pool, settings);
        probe.Use(&recorder);
        const int before = probe.Taken();
        const int64_t start = ClockTicks();
        rig.control().postLeft.store(frames);
        while (probe.Taken() - before < frames && Rig::MsSince(start) < 60000)
            platform::SleepMs(1);
        rig.control().postLeft.store(0);
        probe.Use(nullptr);
        recorder.Finish();
        if (!recorder.Failure().empty())
            std::printf("bench: recording failed: %s\n", recorder.Failure().c_str());
        else
            rate = recorder.WrittenPerSecond();
    }
    std::vector<double> unused;
    probe.MoveHolds(unused);
    return rate;
}

// Bitshuffle/LZ4 of the same frames on kWriters threads, as the HDF5 writers compress them.
double CompressedPerSecond(const std::vector<std::vector<uint16_t>>& drawn, int frames)
{
    std::atomic<int> next{0};
    const int64_t start = ClockTicks();
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&] {
            std::vector<uint8_t> chunk;
            for (int i; (i = next.fetch_add(1)) < frames;) {
                const std::vector<uint16_t>& frame = drawn[size_t(i) % drawn.size()];
                detrecord::EncodeChunk(detrecord::ChunkCompression::Bslz4, frame.data(),
                                       frame.size(), chunk);
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double seconds = Rig::MsSince(start) / 1000;
    return seconds > 0 ? frames / seconds : 0;
}

void WriteRates(Rig& rig, std::vector<Figure>& figures)
{
    const int frames = rig.Pick(150, 30);
    auto probe = std::make_unique<HoldProbe>();
    g_probe = probe.get();
    IDetector* d = rig.Connect("record-rate", OnImage);
    if (!d)
        return;
    Control& c = rig.control();
    c.postTarget = kPostToProxy;
    c.eventCode = EVENT_IMAGE;
    c.dim1 = kDim1;
    c.dim2 = kDim2;
    c.dataLen = int32_t(sizeof(ImageHeader) + 2 * kFrameBytes);
    c.fillImages = 2;
    detctl::FramePool pool(size_t(kDim1) * kDim2, 256ull << 20);
    // The first images of the frames the service drew.
    std::vector<std::vector<uint16_t>> drawn(8, std::vector<uint16_t>(size_t(kDim1) * kDim2));
    for (uint32_t i = 0; i < drawn.size(); ++i)
        model::FillTestPattern(drawn[i].data(), kDim1, kDim2, i, 0);

    struct Case
    {
        const char* name;
        bool hdf5;
        detrecord::ChunkCompression compression;
    };
    std::vector<Case> cases = {{"recording: frames/s written, --every 1 at the top rate", false,
                                detrecord::ChunkCompression::None}};
    // The 32-bit detctl is built without HDF5.
    if (detrecord::Hdf5Recording::Available()) {
        cases.push_back({"recording: HDF5 frames/s written, uncompressed", true,
                         detrecord::ChunkCompression::None});
        cases.push_back({"recording: HDF5 frames/s written, bitshuffle/LZ4", true,
                         detrecord::ChunkCompression::Bslz4});
    }
    int round = 0;
    for (const Case& k : cases) {
        const bool compressed = k.compression != detrecord::ChunkCompression::None;
        Figure f{k.name,
                 compressed ? "bitshuffle/LZ4 of the same frames on the writers' threads"
                            : "sequential write of the same bytes",
                 "frames/s"};
        Interleave(
            rig.Pick(4, 1), f,
            [&](std::vector<double>& samples) {
                const std::wstring work = rig.WorkDir("record-rate-" + std::to_string(round++));
                detctl::RecordSettings settings;
                settings.dir = std::filesystem::path(work + L"frames");
                std::filesystem::create_directories(settings.dir);
                settings.writers = kWriters;
                settings.hdf5 = k.hdf5;
                settings.compression = k.compression;
                settings.width = kDim1;
                settings.height = kDim2;
                const double rate = RecordedPerSecond(rig, *probe, pool, settings, frames);
                if (rate > 0)
                    samples.push_back(rate);
                std::error_code ec;
                std::filesystem::remove_all(std::filesystem::path(work), ec);
            },
            [&](std::vector<double>& samples) {
                double rate;
                if (compressed) {
                    rate = CompressedPerSecond(drawn, frames);
                } else {
                    const std::wstring work =
                        rig.WorkDir("record-rate-" + std::to_string(round++));
                    rate = SequentialWritePerSecond(work, frames);
                }
                if (rate > 0)
                    samples.push_back(rate);
            });
        figures.push_back(f);
    }
    DestroyDetectorObj(d);
    g_probe = nullptr;
    rig.ResetControl();
}

}  // namespace

size_t RecordingFigureCount()
{
    return detrecord::Hdf5Recording::Available() ? 4 : 2;
}

void RunRecordingFigures(Rig& rig, std::vector<Figure>& figures)
{
    CallbackHold(rig, figures);
    WriteRates(rig, figures);
}

}  // namespace bench
