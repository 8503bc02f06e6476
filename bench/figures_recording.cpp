// Figures of recording with detctl, run as the process a user runs against the simulator: how
// long its callback holds each frame while every frame is saved, against a plain copy of one
// frame; and the frames per second it writes at the simulator's top rate, against the disk's
// own sequential write of the same bytes into the same folder.
#include "rig.h"

#include "probe.h"
#include "os/processes.h"
#include "util/text_utils.h"

#include <nlohmann/json.hpp>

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
    const std::wstring bin = GetDirectoryPart(GetModuleFilePath(L""));
    const std::wstring build = GetDirectoryPart(RemovePathSeparator(bin));
    return {bin + L"detctl.exe", build + L"sdk\\"};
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
    if (out.exitCode != 0 || !report.is_object()) {
        std::printf("bench: detctl acquire failed (%d): %s\n", out.exitCode, out.err.c_str());
        return nullptr;
    }
    return report;
}

// The floor of the callback's copy: a frame that another thread has just written (as the
// service writes it, from another core), copied into the next buffer of a ring as large as
// detctl's default pool (256 MB), whose buffers were last written long ago.
class FrameCopies
{
public:
    static constexpr int kSlots = 64;
    FrameCopies() : m_from(std::make_unique<uint8_t[]>(kFrameBytes))
    {
        for (auto& b : m_to) {
            b = std::make_unique<uint8_t[]>(kFrameBytes);
            std::memset(b.get(), 0, kFrameBytes);
        }
    }
    double CopyUs()
    {
        const uint8_t value = uint8_t(m_next);
        std::thread([&] { std::memset(m_from.get(), value, kFrameBytes); }).join();
        uint8_t* to = m_to[m_next++ % kSlots].get();
        const int64_t start = ClockTicks();
        std::memcpy(to, m_from.get(), kFrameBytes);
        return Rig::TicksToUs(ClockTicks() - start);
    }

private:
    std::unique_ptr<uint8_t[]> m_from;
    std::unique_ptr<uint8_t[]> m_to[kSlots];
    int m_next = 0;
};

void CallbackHold(Rig& rig, const Tool& tool, std::vector<Figure>& figures)
{
    Figure f{"recording: callback hold per 2048x1024 frame, --every 1 at 50/s",
             "memcpy of one frame", "us"};
    const int frames = rig.Pick(100, 20);
    FrameCopies copies;
    int round = 0;
    Interleave(
        rig.Pick(4, 1), f,
        [&](std::vector<double>& samples) {
            const std::wstring work = rig.WorkDir("record-hold-" + std::to_string(round++));
            const nlohmann::json report = Record(tool, work, work + L"frames", frames, 20);
            if (report.is_null())
                return;
            for (double us : report["callback_us"]["samples"])
                samples.push_back(us);
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(work), ec);
        },
        [&](std::vector<double>& samples) {
            for (int i = 0; i < frames; ++i)
                samples.push_back(copies.CopyUs());
        });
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
    CallbackHold(rig, tool, figures);
    WriteRate(rig, tool, figures);
}

}  // namespace bench
