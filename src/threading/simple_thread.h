// A worker that owns one thread with a priority and CPU affinity given at its start, and the
// operations to start, interrupt and stop it.
#ifndef DETPROXY_THREADING_SIMPLE_THREAD_H
#define DETPROXY_THREADING_SIMPLE_THREAD_H

#include "threading/section_lock.h"

#include <boost/thread/thread.hpp>

#include <cstdint>
#include <vector>

class CSimpleThread
{
public:
    // How long Stop waits before it terminates the thread.
    static constexpr uint32_t kStopWaitMs = 200;

    CSimpleThread();
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    void SetPriority(int nPriority);
    bool Start();
    void Interrupt();
    void Stop();

    // For callers that need to know where they run, and for tests.
    bool IsWorkerThread() const;
    bool HasThread();

    static uint32_t AffinityMask(const std::vector<int32_t>& cpus);

protected:
    virtual void Run() = 0;

private:
    static unsigned ThreadProc(void* pThis);

    CSectionLock m_lock;
    boost::thread m_thread;
    int m_nPriority;
    std::vector<int32_t> m_vecAffinity;
};

#endif
