// What the running machine's scheduling adds to the waits a test measures. An upper time bound is
// the figure the system fixes plus the lateness measured beside the code under test during the
// same stretch, so that it holds on a small busy machine and stays tight on an idle one. Lower
// bounds take nothing from the machine: they are measured from a moment known to lie before the
// event they start at (see ChangeWatch).
#ifndef DETPROXY_TESTS_MACHINE_TIMING_H
#define DETPROXY_TESTS_MACHINE_TIMING_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A periodic worker of the proxy's own kind (the same job runner, pause and priority, and a line
// of a log each cycle) running beside the code under test: its longest cycle is how late such a
// worker comes round on this machine right now. The monitor's figure is 31 ms, the event
// processor's 1 ms.
class CycleProbe
{
public:
    explicit CycleProbe(uint32_t intervalMs, int32_t priority = 2);
    ~CycleProbe();
    CycleProbe(const CycleProbe&) = delete;
    CycleProbe& operator=(const CycleProbe&) = delete;

    uint32_t IntervalMs() const { return m_intervalMs; }
    // The longest time from the start of one cycle to the start of the next so far, the cycle
    // under way included; the interval itself before the first cycle.
    uint32_t LongestCycleMs() const;
    // How much later than its interval the longest cycle came round.
    uint32_t LateMs() const { return LongestCycleMs() - m_intervalMs; }
    // "longest 31 ms cycle 47 ms over 64 cycles"
    std::string Describe() const;

private:
    struct Worker;
    uint32_t m_intervalMs;
    std::unique_ptr<Worker> m_worker;
};

// An upper bound of a measured time: the figure the system fixes (or the log measured) and the
// slack the machine was seen to add.
struct TimeBound
{
    uint32_t figureMs;
    uint32_t slackMs;
    std::string slackFrom;  // how the slack was measured, for the message

    uint32_t Ms() const { return figureMs + slackMs; }
};

// Succeeds when measuredMs is at most the bound; the message names the figure and the slack.
::testing::AssertionResult WithinBound(const char* what, uint32_t measuredMs,
                                       const TimeBound& bound);

// Watches the heartbeat words and the shutdown notice of a work directory's region from a thread
// of this process that looks every millisecond. For each change it keeps the tick of the last look
// that still saw the old value, taken before that look, and the tick of the first look that saw
// the new one, taken after it: the change lies between the two however late the watcher ran. The
// watch lets the region go as soon as it sees the shutdown notice, since a destroy waits for the
// region's name to go.
class RegionWatch
{
public:
    enum Word
    {
        kServiceBeat,
        kProxyBeat,
        kShutdown,
        kWords
    };
    struct Change
    {
        int32_t value;
        uint32_t after;      // the change came after this tick
        uint32_t atOrBefore;  // and at or before this one
    };

    // The region must exist: opened by the name the work directory gives it.
    explicit RegionWatch(const std::wstring& workDir);
    ~RegionWatch();
    RegionWatch(const RegionWatch&) = delete;
    RegionWatch& operator=(const RegionWatch&) = delete;

    bool Watching() const { return m_view != nullptr; }
    uint32_t StartTick() const { return m_start; }  // before the first look
    std::vector<Change> Changes(Word word) const;
    // Until the shutdown notice has been seen, up to timeoutMs.
    bool WaitShutdown(uint32_t timeoutMs) const;
    // Ends the watching and lets the region go.
    void Stop();

private:
    void Run();

    struct Region;
    std::unique_ptr<Region> m_region;
    const void* m_view = nullptr;
    uint32_t m_start = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_shutdownSeen{false};
    mutable std::mutex m_lock;
    std::vector<Change> m_changes[kWords];
    std::thread m_thread;
};

// The heartbeat's figures, stated here rather than taken from the code they check.
constexpr uint32_t kMonitorPauseMs = 31;
constexpr uint32_t kServiceSilenceMs = 1500;

// Checks an end that the service's silence brought about (the shutdown notice, a call given up),
// which lies after endAfter and at or before endBy: more than the silence bound after the last
// service beat the watch saw, and at most two monitor cycles past it (the cycle that saw the beat
// late and the one that found the silence too long) plus extraFigureMs, with the monitor's
// lateness for each of those cycles and for extraLate more waits on the way.
void ExpectEndedBySilence(const char* what, const RegionWatch& watch, uint32_t endAfter,
                          uint32_t endBy, uint32_t extraFigureMs, uint32_t extraLate,
                          const CycleProbe& monitor);

}  // namespace testing_support

#endif
