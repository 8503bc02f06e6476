#include "threading/simple_thread.h"

#include "platform/platform.h"

#include <boost/chrono.hpp>

CSimpleThread::CSimpleThread() : m_lock(1024), m_nPriority(0) {}

CSimpleThread::~CSimpleThread()
{
    Interrupt();
    Stop();
}

void CSimpleThread::SetPriority(int nPriority)
{
    CSectionGuard guard(m_lock);
    m_nPriority = nPriority;
    if (m_thread.joinable())
        platform::SetThreadPriority(m_thread.native_handle(), nPriority);
}

bool CSimpleThread::Start()
{
    CSectionGuard guard(m_lock);
    if (!m_thread.joinable())
        m_thread = boost::thread(&CSimpleThread::ThreadProc, this);
    return true;
}

void CSimpleThread::Interrupt()
{
    if (IsWorkerThread())
        return;
    CSectionGuard guard(m_lock);
    m_thread.interrupt();
}

void CSimpleThread::Stop()
{
    if (IsWorkerThread() || !m_thread.joinable())
        return;
    if (m_thread.try_join_for(boost::chrono::milliseconds(kStopWaitMs)))
        return;
    // Still running after the grace period: end it by force so that a stuck job cannot hold up
    // its owner.
    platform::TerminateThreadAndWait(m_thread.native_handle());
    m_thread.detach();
}

bool CSimpleThread::IsWorkerThread() const
{
    return m_thread.get_id() == boost::this_thread::get_id();
}

bool CSimpleThread::HasThread()
{
    CSectionGuard guard(m_lock);
    return m_thread.joinable();
}

uint32_t CSimpleThread::AffinityMask(const std::vector<int32_t>& cpus)
{
    uint32_t mask = 0;
    for (int32_t cpu : cpus)
        mask |= 1u << (static_cast<uint32_t>(cpu) & 31u);
    return mask;
}

unsigned CSimpleThread::ThreadProc(void* pThis)
{
    auto* self = static_cast<CSimpleThread*>(pThis);
    // The thread may run before Start has stored it, so it works on itself, not on m_thread.
    platform::SetCurrentThreadPriority(self->m_nPriority);
    if (!self->m_vecAffinity.empty())
        platform::SetCurrentThreadAffinity(AffinityMask(self->m_vecAffinity));
    self->Run();
    return 0;
}
