// Figures of a proxy's life: start-up and shutdown, noticing a silent service, what an idle
// proxy costs, and what many create / destroy cycles leave behind.
#include "rig.h"

#include "probe.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "os/threads.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "protocol/shared_region.h"
#include "util/text_utils.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace bench {

namespace {

// The proxy's fixed times, as its contract with the service gives them.
constexpr double kLaunchPauseMs = 500;
constexpr uint32_t kExitPollMs = 200;
constexpr uint32_t kGonePauseMs = 100;
constexpr double kSilenceLimitMs = 1500;

int32_t Load(int32_t& word)
{
    return std::atomic_ref<int32_t>(word).load();
}

// What a start-up cannot do without: the region created, mapped and zero filled, a program
// started that stores its word there, and the wait for that word.
struct BareRegion
{
    platform::Handle handle = nullptr;
    SharedRegion* view = nullptr;

    bool Open(Rig& rig, const std::wstring& workDir)
    {
        handle = platform::CreateNamedRegion(MakeObjectName(workDir), region::kRegionSize)
                     .handle.Release();
        uint32_t error = 0;
        view = handle ? static_cast<SharedRegion*>(platform::MapRegion(handle, &error)) : nullptr;
        if (!view)
            return false;
        std::memset(view, 0, region::kRegionSize);
        std::atomic_ref<int32_t>(view->nProxyBeat).store(1);
        const std::wstring parameters = rig.ServiceParametersFor(workDir, kWordOnly);
        if (!platform::LaunchHidden(rig.ServiceFile(), parameters).ok)
            return false;
        const int64_t start = ClockTicks();
        while (Load(view->nServiceBeat) == 0 && Rig::MsSince(start) < 15000)
            platform::SleepMs(1);
        return Load(view->nServiceBeat) != 0;
    }
    // What a shutdown cannot do without: its two fixed pauses, and giving the region back.
    void Close()
    {
        platform::SleepMs(kExitPollMs);
        platform::SleepMs(kGonePauseMs);
        platform::UnmapRegion(view);
        platform::CloseSystemHandle(handle);
        view = nullptr;
        handle = nullptr;
    }
};

void StartUpAndShutdown(Rig& rig, std::vector<Figure>& figures)
{
    Figure up{"start-up: CreateDetectorObj less its 500 ms pause",
              "create, map, touch the region, launch, wait for a word", "ms"};
    Figure down{"shutdown: DestroyDetectorObj, service exits at once",
                "the 200 + 100 ms pauses and the unmap", "ms"};
    int cycle = 0;
    Interleave(
        rig.Pick(6, 2), up,
        [&](std::vector<double>& samples) {
            const std::wstring dir = rig.WorkDir("startup-" + std::to_string(cycle++));
            const int64_t start = ClockTicks();
            IDetector* d = rig.Create(dir);
            if (!d)
                return;
            samples.push_back(Rig::MsSince(start) - kLaunchPauseMs);
            const int64_t stop = ClockTicks();
            DestroyDetectorObj(d);
            down.product.push_back(Rig::MsSince(stop));
        },
        [&](std::vector<double>& samples) {
            const std::wstring dir = rig.WorkDir("startup-" + std::to_string(cycle++));
            BareRegion bare;
            const int64_t start = ClockTicks();
            if (!bare.Open(rig, dir)) {
                bare.Close();
                return;
            }
            samples.push_back(Rig::MsSince(start));
            const int64_t stop = ClockTicks();
            bare.Close();
            down.baseline.push_back(Rig::MsSince(stop));
        });
    figures.insert(figures.end(), {up, down});
}

void LossDetection(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"loss detection: service's last beat to nShutdown = 1", "the 1.5 s limit", "ms"};
    for (int i = 0, n = rig.Pick(4, 1); i < n; ++i) {
        rig.ResetControl();
        IDetector* d = rig.Connect("loss");
        if (!d)
            return;
        Control& c = rig.control();
        platform::SleepMs(300);  // a few beats seen, as in a running connection
        c.stopBeating = 1;
        const int64_t start = ClockTicks();
        while (!c.lossMeasured.load() && Rig::MsSince(start) < 10000)
            platform::SleepMs(5);
        if (c.lossMeasured.load()) {
            f.product.push_back(Rig::TicksToMs(c.shutdownStamp - c.lastBeatStamp));
            f.baseline.push_back(kSilenceLimitMs);
        }
        DestroyDetectorObj(d);
    }
    rig.ResetControl();
    figures.push_back(f);
}

// CPU milliseconds this process spends per second of one window. The calling thread sleeps
// through the window in one piece, so that it adds nothing of its own.
double CpuPerSecond(uint32_t windowMs)
{
    const double cpu = ProcessCpuMs();
    const int64_t start = ClockTicks();
    platform::SleepMs(windowMs);
    return (ProcessCpuMs() - cpu) * 1000 / Rig::MsSince(start);
}

void IdleCpu(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"idle CPU: a connected proxy", "a bare thread polling a flag with Sleep(1)",
             "CPU ms/s"};
    // Under Wine the process times grow in whole 10 ms ticks: windows of seconds keep that
    // step small beside the few milliseconds per second measured.
    const uint32_t windowMs = rig.Pick(5000, 1000);
    Interleave(
        rig.Pick(2, 1), f,
        [&](std::vector<double>& samples) {
            IDetector* d = rig.Connect("idle");
            if (!d)
                return;
            platform::SleepMs(200);  // past the start-up's own work
            samples.push_back(CpuPerSecond(windowMs));
            DestroyDetectorObj(d);
        },
        [&](std::vector<double>& samples) {
            std::atomic<bool> stop{false};
            std::thread poller([&] {
                while (!stop.load())
                    platform::SleepMs(1);
            });
            samples.push_back(CpuPerSecond(windowMs));
            stop = true;
            poller.join();
        });
    figures.push_back(f);
}

void Churn(Rig& rig, std::vector<Figure>& figures)
{
    Figure time{"churn: create + destroy, last 10 of 50 cycles", "cycles 1 to 10", "ms"};
    Figure threads{"churn: threads after destroy, last 10 of 50", "cycles 1 to 10", "threads"};
    Figure memory{"churn: committed memory after destroy, last 10 of 50", "cycles 1 to 10", "MB"};
    if (rig.Quick()) {
        time.name = "churn: create + destroy, cycles 3 to 4";
        threads.name = "churn: threads after destroy, cycles 3 to 4";
        memory.name = "churn: committed memory after destroy, cycles 3 to 4";
        time.floor = threads.floor = memory.floor = "cycles 1 to 2";
    }
    const int cycles = rig.Pick(50, 4);
    const int compared = rig.Pick(10, 2);
    const std::wstring dir = rig.WorkDir("churn");
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int64_t start = ClockTicks();
        IDetector* d = rig.Create(dir);
        if (!d)
            return;
        DestroyDetectorObj(d);
        const double ms = Rig::MsSince(start);
        const double mb = double(ProcessCommittedBytes()) / (1024 * 1024);
        const int count = int(platform::ProcessThreadCount());
        if (cycle < compared) {
            time.baseline.push_back(ms);
            threads.baseline.push_back(count);
            memory.baseline.push_back(mb);
        } else if (cycle >= cycles - compared) {
            time.product.push_back(ms);
            threads.product.push_back(count);
            memory.product.push_back(mb);
        }
    }
    figures.insert(figures.end(), {time, threads, memory});
}

}  // namespace

void RunLifecycleFigures(Rig& rig, std::vector<Figure>& figures)
{
    rig.ResetControl();
    StartUpAndShutdown(rig, figures);
    LossDetection(rig, figures);
    IdleCpu(rig, figures);
    Churn(rig, figures);
}

}  // namespace bench
