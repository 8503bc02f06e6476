#include "machine_timing.h"

#include "platform/file.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"
#include "test_support.h"
#include "threading/simple_job.h"
#include "util/log.h"
#include "util/text_utils.h"

#include <boost/bind/bind.hpp>

#include <filesystem>

namespace testing_support {

struct CycleProbe::Worker
{
    explicit Worker(const std::wstring& logFile) : file(logFile), log(logFile) {}

    void Cycle()
    {
        const uint32_t now = platform::TickCount();
        if (cycles.fetch_add(1) > 0) {
            const uint32_t period = now - last.load();
            if (period > longest.load())
                longest = period;
        }
        last = now;
        // A line of a log, as the proxy writes two between a lost heartbeat and its notice:
        // under Wine a line waits on the Wine server, which a busy machine holds up as well.
        log.always(L"cycle %u", cycles.load());
    }

    std::wstring file;
    CLog log;
    std::atomic<uint32_t> last{0};
    std::atomic<uint32_t> cycles{0};
    std::atomic<uint32_t> longest{0};
    CSimpleJobT<Worker> job;
};

namespace {
std::wstring ProbeLogFile()
{
    static std::atomic<uint32_t> probes{0};
    const std::filesystem::path dir = platform::FileSystemPath(BuildDir()) / L"work";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return (dir / (L"cycle_probe_" + std::to_wstring(platform::CurrentProcessId()) + L"_" +
                   std::to_wstring(probes.fetch_add(1)) + L".log"))
        .wstring();
}
}  // namespace

CycleProbe::CycleProbe(uint32_t intervalMs, int32_t priority)
    : m_intervalMs(intervalMs), m_worker(new Worker(ProbeLogFile()))
{
    m_worker->longest = intervalMs;
    m_worker->job.m_fnJob = boost::bind(&Worker::Cycle, m_worker.get());
    m_worker->job.m_nInterval = intervalMs;
    m_worker->job.SetPriority(priority);
    m_worker->job.Start();
}

CycleProbe::~CycleProbe()
{
    m_worker->job.Interrupt();
    m_worker->job.Stop();
    const std::filesystem::path file = platform::FileSystemPath(m_worker->file);
    m_worker.reset();
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

uint32_t CycleProbe::LongestCycleMs() const
{
    // A cycle still under way counts for as long as it has lasted: the stall may be now.
    const uint32_t longest = m_worker->longest.load();
    if (m_worker->cycles.load() == 0)
        return longest;
    const uint32_t current = platform::TickCount() - m_worker->last.load();
    return current > longest ? current : longest;
}

std::string CycleProbe::Describe() const
{
    return "longest " + std::to_string(m_intervalMs) + " ms cycle of a worker beside it " +
           std::to_string(LongestCycleMs()) + " ms over " +
           std::to_string(m_worker->cycles.load()) + " cycles";
}

::testing::AssertionResult WithinBound(const char* what, uint32_t measuredMs,
                                       const TimeBound& bound)
{
    const std::string text = std::string(what) + " took " + std::to_string(measuredMs) +
                             " ms; bound " + std::to_string(bound.Ms()) + " ms = " +
                             std::to_string(bound.figureMs) + " ms + " +
                             std::to_string(bound.slackMs) + " ms of the machine (" +
                             bound.slackFrom + ")";
    if (measuredMs <= bound.Ms())
        return ::testing::AssertionSuccess() << text;
    return ::testing::AssertionFailure() << text;
}

struct RegionWatch::Region
{
    platform::MappedRegion<SharedRegion> mapped;
};

RegionWatch::RegionWatch(const std::wstring& workDir)
    : m_region(new Region{platform::MappedRegion<SharedRegion>(
          platform::OpenNamedRegion(MakeObjectName(AddPathSeparator(workDir))))})
{
    if (!m_region->mapped.Map())
        return;
    m_view = m_region->mapped.Get();
    m_start = platform::TickCount();
    m_thread = std::thread(&RegionWatch::Run, this);
}

RegionWatch::~RegionWatch()
{
    Stop();
}

void RegionWatch::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_region->mapped.Reset();
}

std::vector<RegionWatch::Change> RegionWatch::Changes(Word word) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_changes[word];
}

bool RegionWatch::WaitShutdown(uint32_t timeoutMs) const
{
    return WaitUntil([this] { return m_shutdownSeen.load(); }, timeoutMs);
}

void RegionWatch::Run()
{
    const SharedRegion& r = *m_region->mapped.Get();
    const int32_t* words[kWords] = {&r.nServiceBeat, &r.nProxyBeat, &r.nShutdown};
    int32_t values[kWords];
    uint32_t after[kWords];
    for (int w = 0; w < kWords; ++w) {
        values[w] = LoadAcquire(*words[w]);
        after[w] = m_start;
    }
    while (!m_stop && !m_shutdownSeen) {
        platform::SleepMs(1);
        for (int w = 0; w < kWords; ++w) {
            const uint32_t lookStart = platform::TickCount();
            const int32_t now = LoadAcquire(*words[w]);
            const uint32_t lookEnd = platform::TickCount();
            if (now != values[w]) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_changes[w].push_back(Change{now, after[w], lookEnd});
                values[w] = now;
                if (w == kShutdown)
                    m_shutdownSeen = true;
            }
            after[w] = lookStart;
        }
    }
    // The region's name must be free for the destroy's wait once the notice is out.
    if (m_shutdownSeen)
        m_region->mapped.Reset();
}

void ExpectEndedBySilence(const char* what, const RegionWatch& watch, uint32_t endAfter,
                          uint32_t endBy, uint32_t extraFigureMs, uint32_t extraLate,
                          const CycleProbe& monitor)
{
    const std::vector<RegionWatch::Change> beats = watch.Changes(RegionWatch::kServiceBeat);
    // Without a change seen, the last beat came before the watch started.
    const uint32_t beatBy = beats.empty() ? watch.StartTick() : beats.back().atOrBefore;
    if (!beats.empty()) {
        EXPECT_GT(endBy - beats.back().after, kServiceSilenceMs)
            << what << " came by tick " << endBy << ", the last beat after tick "
            << beats.back().after;
    }
    const uint32_t waits = 2 + extraLate;
    EXPECT_TRUE(WithinBound(
        what, endAfter - beatBy,
        {kServiceSilenceMs + 1 + 2 * kMonitorPauseMs + extraFigureMs, waits * monitor.LateMs(),
         std::to_string(waits) + " x the lateness of the " + monitor.Describe()}))
        << " since the last beat";
}

}  // namespace testing_support
