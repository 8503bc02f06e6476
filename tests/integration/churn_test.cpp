// 100 create/destroy cycles in one process: plain ones, three proxies alive at once, and destroys
// that meet calls in flight on both lock sides. Each cycle takes about a second (the fixed launch
// pause and the service's start), so five threads run them side by side, each on work
// directories of its own. Afterwards the process holds as many threads and as many mapped bytes
// as before the first cycle (os/threads.h and os/address_space.h say what the counters see under Wine).
#include "detproxy/detproxy.h"

#include "call_watchdog.h"
#include "davrel/ids.h"
#include "detector/detector_model.h"
#include "fault_log.h"
#include "test_support.h"

#include "platform/region.h"
#include "os/address_space.h"
#include "os/threads.h"
#include "platform/time_text.h"
#include "protocol/mailboxes.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kWorkers = 5;
constexpr int kCyclesPerWorker = 20;
constexpr uint32_t kStepLimitMs = 30000;  // a create may wait 15 s for the service

enum class Kind
{
    Plain,          // create, a call on each lock side, destroy
    ThreeAtOnce,    // three proxies of three directories, destroyed in another order
    RacingDestroy,  // a destroy while a write and a query are held in flight by the service
};

// The requests the service of a racing cycle never answers, one per lock side.
constexpr const char* kHeldScenario = "Signal.no_reply = 1\nGetCmdParamCount.no_reply = 1\n";

class Worker
{
public:
    Worker(int index, Kind kind, CallWatchdog& watchdog, FaultLog& faults)
        : m_index(index), m_kind(kind), m_watchdog(watchdog), m_faults(faults)
    {
        const int dirs = kind == Kind::ThreeAtOnce ? 3 : 1;
        for (int i = 0; i < dirs; ++i)
            m_dirs.push_back(
                FreshWorkDir("Churn_" + std::to_string(index) + "_" + std::to_string(i)));
        if (kind == Kind::RacingDestroy)
            WriteScenario(m_dirs[0], kHeldScenario);
    }

    // Runs cycles until the worker has made this many create/destroy pairs.
    void Run(int cycles)
    {
        while (m_cycles < cycles && !m_watchdog.Tripped()) {
            if (m_kind == Kind::ThreeAtOnce && cycles - m_cycles >= 3)
                ThreeAtOnce();
            else if (m_kind == Kind::RacingDestroy)
                RacingDestroy();
            else
                Plain();
        }
    }
    int Cycles() const { return m_cycles; }
    uint32_t m_threadsSeen = 0;
    uint64_t m_mappedSeen = 0;

private:
    void Fault(const std::string& what)
    {
        m_faults.Add("worker " + std::to_string(m_index) + ", cycle " + std::to_string(m_cycles) +
                     ": " + what);
    }
    IDetector* Create(const std::wstring& dir)
    {
        CallWatchdog::Scope scope(m_watchdog, size_t(m_index), "CreateDetectorObj");
        IDetector* d = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
        if (!d)
            Fault("CreateDetectorObj failed");
        return d;
    }
    void Destroy(IDetector* d)
    {
        CallWatchdog::Scope scope(m_watchdog, size_t(m_index), "DestroyDetectorObj");
        DestroyDetectorObj(d);
        ++m_cycles;
    }
    void Use(IDetector* d)
    {
        CallWatchdog::Scope scope(m_watchdog, size_t(m_index), "Signal and GetAttrCount");
        int32_t count = -1;
        if (d->Signal() != ERR_OK || d->GetAttrCount(&count) != ERR_OK ||
            count != int32_t(model::Attributes().size()))
            Fault("a call on a fresh proxy failed");
    }

    void Plain()
    {
        if (IDetector* d = Create(m_dirs[0])) {
            Use(d);
            Destroy(d);
        }
    }

    void ThreeAtOnce()
    {
        IDetector* d[3] = {Create(m_dirs[0]), Create(m_dirs[1]), Create(m_dirs[2])};
        for (IDetector* p : d)
            if (p)
                Use(p);
        // What three live proxies hold at least, so that the counters are seen to count them.
        m_threadsSeen = std::max(m_threadsSeen, platform::ProcessThreadCount());
        m_mappedSeen = std::max(m_mappedSeen, platform::MappedViewBytes());
        for (int i : {1, 0, 2})
            if (d[i])
                Destroy(d[i]);
    }

    // Two callers hold the proxy's two locks inside unanswered exchanges; the destroy from this
    // thread's helper ends both. The proxy is freed only after its locks are free again, and the
    // callers touch it no more once their call has returned, so joining them before the destroy
    // returns keeps the test clear of the freed object.
    void RacingDestroy()
    {
        IDetector* d = Create(m_dirs[0]);
        if (!d)
            return;
        platform::MappedRegion<SharedRegion> view(
            platform::OpenNamedRegion(MakeObjectName(m_dirs[0])));
        if (!view.Map()) {
            Fault("the region cannot be seen");
            Destroy(d);
            return;
        }
        std::atomic<bool> destroyReturned{false};
        int32_t results[2] = {-1, -1};
        bool returnedBeforeDestroy[2] = {false, false};
        std::thread callers[2] = {std::thread([&] {
                                      results[0] = d->Signal();
                                      returnedBeforeDestroy[0] = !destroyReturned;
                                  }),
                                  std::thread([&] {
                                      int32_t count = -1;
                                      results[1] = d->GetCmdParamCount(model::CMD_RESET, &count);
                                      returnedBeforeDestroy[1] = !destroyReturned;
                                  })};
        const bool held = WaitUntil(
            [&] {
                return LoadAcquire(view->signal.nPending) == 1 &&
                       LoadAcquire(view->getCmdParamCount.nPending) == 1;
            },
            10000, 1);
        if (!held)
            Fault("the calls were not seen in flight");
        platform::SleepMs(uint32_t(m_cycles % 4) * 7);  // meet them at different points
        std::thread destroyer([&] {
            Destroy(d);
            destroyReturned = true;
        });
        {
            CallWatchdog::Scope scope(m_watchdog, size_t(m_index), "calls ended by a destroy");
            for (std::thread& t : callers)
                t.join();
        }
        view.Reset();  // the destroy waits for the region to go
        destroyer.join();
        for (int i = 0; i < 2; ++i) {
            if (results[i] != ERR_NO_REPLY)
                Fault("a call in flight ended with " + std::to_string(results[i]));
            if (!returnedBeforeDestroy[i])
                Fault("a call in flight returned after the destroy");
        }
    }

    int m_index;
    Kind m_kind;
    CallWatchdog& m_watchdog;
    FaultLog& m_faults;
    std::vector<std::wstring> m_dirs;
    int m_cycles = 0;
};

TEST(Churn, HundredCyclesLeaveNoThreadAndNoMappingBehind)
{
    ASSERT_TRUE(LoadDriverModule());
    CallWatchdog watchdog(kWorkers + 1, kStepLimitMs);  // the last slot for the warm-up
    FaultLog faults;                                    // cycles that left something wrong
    {
        // The first proxy of a process brings what stays (the pinned module, the shell's and the
        // system's helpers): the counters start after it.
        Worker warmUp(kWorkers, Kind::Plain, watchdog, faults);
        warmUp.Run(1);
    }
    const uint32_t threadsBefore = platform::ProcessThreadCount();
    const uint64_t mappedBefore = platform::MappedViewBytes();
    ASSERT_GT(threadsBefore, 0u);

    const Kind kinds[kWorkers] = {Kind::ThreeAtOnce, Kind::RacingDestroy, Kind::RacingDestroy,
                                  Kind::Plain, Kind::Plain};
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(std::make_unique<Worker>(i, kinds[i], watchdog, faults));
    std::vector<std::thread> threads;
    Stopwatch watch;
    for (auto& w : workers)
        threads.emplace_back([&w] { w->Run(kCyclesPerWorker); });
    for (std::thread& t : threads)
        t.join();
    const uint32_t took = watch.ElapsedMs();

    int cycles = 0;
    for (const auto& w : workers)
        cycles += w->Cycles();
    EXPECT_EQ(cycles, kWorkers * kCyclesPerWorker);
    // Each proxy runs two workers and maps the region once.
    EXPECT_GE(workers[0]->m_threadsSeen, threadsBefore + 3 * 2);
    EXPECT_GE(workers[0]->m_mappedSeen, mappedBefore + 3 * uint64_t(region::kRegionSize));
    for (const std::string& overrun : watchdog.Overruns())
        ADD_FAILURE() << overrun;
    faults.Report();

    // Threads end a little after their join under a busy Wine server, mapped views at once.
    uint32_t threadsAfter = 0;
    uint64_t mappedAfter = 0;
    WaitUntil(
        [&] {
            threadsAfter = platform::ProcessThreadCount();
            mappedAfter = platform::MappedViewBytes();
            return threadsAfter == threadsBefore && mappedAfter == mappedBefore;
        },
        10000, 50);
    EXPECT_EQ(threadsAfter, threadsBefore);
    EXPECT_EQ(mappedAfter, mappedBefore);
    RecordProperty("ms", int(took));
    RecordProperty("threads", int(threadsBefore));
    RecordProperty("mapped_bytes", std::to_string(mappedBefore));
}

}  // namespace
