// A worker that owns one thread with a priority and CPU affinity given at its start, and the
// operations to start, interrupt and stop it.
#ifndef DETPROXY_THREADING_SIMPLE_THREAD_H
#define DETPROXY_THREADING_SIMPLE_THREAD_H

#include "threading/section_lock.h"

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CSimpleThread
{
public:
    // How often Stop reports that it is still waiting for the job to return.
    static constexpr uint32_t kStopReportMs = 5000;
    // How often Stop looks whether the job has returned.
    static constexpr uint32_t kStopPollMs = 1;
    // A pause sleeps in slices of at most this long and looks at the interruption flag after
    // each: a plain sleep is the cheapest wait there is, and keeps its length under load where a
    // wait on a kernel object with a time-out (under Wine a round trip to its server) does not.
    static constexpr uint32_t kPauseSliceMs = 5;

    // Told how long Stop has waited so far, every kStopReportMs.
    using StopReport = boost::function<void(uint32_t waitedMs)>;

    CSimpleThread();
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    void SetPriority(int nPriority);
    bool Start();
    void Interrupt();
    // Waits for the job to return: a thread that may run client code or hold a lock is never
    // killed. Not for the thread's end: a thread that ends runs the system's thread-detach
    // notifications, which wait for the loader lock, and Stop may be called under it (from a
    // DllMain). The thread ends by itself afterwards; its code must stay loaded until then.
    // A thread that was ended from outside (at the process's end) is not waited for.
    void Stop(const StopReport& report = StopReport());

    // Safe from any thread at any time: compares with the id the thread stored for itself.
    bool IsWorkerThread() const;
    bool InterruptionRequested() const { return m_bInterrupt.load(); }
    bool HasThread();

    static uint32_t AffinityMask(const std::vector<int32_t>& cpus);

protected:
    virtual void Run() = 0;
    // Pauses ms milliseconds; false once an interruption is requested, within one slice.
    bool Pause(uint32_t ms);

private:
    // Where a thread is, shared by the thread and its owner: the owner may go before the thread
    // has started (a thread starts only once the loader lock is free), and the thread must then
    // not touch it.
    enum Phase : int
    {
        kNotStarted,
        kRunning,
        kReturned,  // Run has returned; the thread touches its owner no more
        kGivenUp,   // stopped before it started: it returns at once when it does
    };
    struct RunState
    {
        std::atomic<int> phase{kNotStarted};
    };
    static unsigned ThreadProc(CSimpleThread* self, std::shared_ptr<RunState> state);

    CSectionLock m_lock;
    boost::thread m_thread;
    int m_nPriority;
    std::vector<int32_t> m_vecAffinity;
    std::atomic<uint32_t> m_nThreadId{0};
    std::atomic<bool> m_bInterrupt{false};
    std::shared_ptr<RunState> m_state;
};

#endif
