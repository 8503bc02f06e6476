// Figures of recording: how long a callback holds each frame while detctl's recorder saves
// every frame, against a plain copy of the frame; and the frames per second detctl, run as the
// process a user runs against the simulator, writes at the simulator's top rate, against the
// disk's own sequential write of the same bytes into the same folder.
#include "rig.h"

#include "frame_pool.h"
#include "recorder.h"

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

constexpr int kDim1 = 2048, kDim2 = 1024;
constexpr size_t kFrameBytes = size_t(kDim1) * kDim2 * 2;

struct Tool
{
    std::wstring exe;  // <build>\bin\detctl.exe
    std::wstring sdk;  // <build>\sdk\: the simulator and its driver module
};

Tool FindTool()
{
    // The benchmark lies in <build>\bin\, or in <build>\bench-sdk\ in the 64-bit build.
    const std::wstring folder = GetDirectoryPart(GetModuleFilePath(L""));
    const std::wstring build = GetDirectoryPart(RemovePathSeparator(folder));
    return {build + L"bin\\detctl.exe", build + L"sdk\\"};
}

std::wstring Quoted(const std::wstring& dir)
{
    return L"\"" + RemovePathSeparator(dir) + L"\"";
}

// One acquisition saving every frame into dir; its report, or null (printed) when it failed.
nlohmann::json Record(const Tool& tool, const std::wstring& workDir, const std::wstring& dir,
                      int frames, int intervalMs)
{
    const std::wstring args = L"--sdk " + Quoted(tool.sdk) + L" --work-dir " + Quoted(workDir) +
                              L" --json acquire --frames " + std::to_wstring(frames) +
                              L" --size 2048x1024 --interval " + std::to_wstring(intervalMs) +
                              L" --every 1 --save " + Quoted(dir);
    const platform::ProcessOutput out = platform::RunProcessWithOutput(tool.exe, args);
    nlohmann::json report = nlohmann::json::parse(out.out, nullptr, false);
    // Exit 1 with a report: frames the writers could not keep up with, which the rate counts.
    if ((out.exitCode != 0 && out.exitCode != 1) || !report.is_object() ||
        !report["errors"].empty()) {
        std::printf("bench: detctl acquire failed (%d): %s\n", out.exitCode, out.err.c_str());
        return nullptr;
    }
    return report;
}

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

void WriteRate(Rig& rig, const Tool& tool, std::vector<Figure>& figures)
{
    Figure f{"recording: frames/s written, --every 1 at the top rate",
             "sequential write of the same bytes", "frames/s"};
    const int frames = rig.Pick(150, 30);
    int round = 0;
    Interleave(
        rig.Pick(4, 1), f,
        [&](std::vector<double>& samples) {
            const std::wstring work = rig.WorkDir("record-rate-" + std::to_string(round++));
            const nlohmann::json report = Record(tool, work, work + L"frames", frames, 0);
            if (!report.is_null() && report["written_per_s"].get<double>() > 0)
                samples.push_back(report["written_per_s"]);
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(work), ec);
        },
        [&](std::vector<double>& samples) {
            const std::wstring work = rig.WorkDir("record-rate-" + std::to_string(round++));
            const double rate = SequentialWritePerSecond(work, frames);
            if (rate > 0)
                samples.push_back(rate);
        });
    figures.push_back(f);
}

}  // namespace

void RunRecordingFigures(Rig& rig, std::vector<Figure>& figures)
{
    const Tool tool = FindTool();
    CallbackHold(rig, figures);
    WriteRate(rig, tool, figures);
}

}  // namespace bench
