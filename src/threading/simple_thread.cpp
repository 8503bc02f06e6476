#include "threading/simple_thread.h"

#include "platform/thread.h"
#include "platform/time_text.h"
#include "util/elapsed.h"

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
        platform::SetThreadPriorityOf(m_thread, nPriority);
}

bool CSimpleThread::Start()
{
    CSectionGuard guard(m_lock);
    if (!m_thread.joinable()) {
        // A new thread carries no interruption meant for the one before it.
        m_bInterrupt = false;
        m_state = std::make_shared<RunState>();
        m_thread = boost::thread(&CSimpleThread::ThreadProc, this, m_state);
    }
    return true;
}

void CSimpleThread::Interrupt()
{
    if (IsWorkerThread())
        return;
    CSectionGuard guard(m_lock);
    m_bInterrupt = true;
}

void CSimpleThread::Stop(const StopReport& report)
{
    if (IsWorkerThread() || !m_thread.joinable())
        return;
    // Polled: a wait on a kernel object is what a thread under the loader lock must not
    // depend on, and the thread's handle is signalled only at its very end.
    const uint32_t start = platform::TickCount();
    uint32_t nextReport = kStopReportMs;
    RunState& state = *m_state;
    for (;;) {
        int phase = kNotStarted;
        if (state.phase.compare_exchange_strong(phase, kGivenUp) || phase == kReturned ||
            platform::WaitThreadEnd(m_thread, 0))
            break;
        platform::SleepMs(kStopPollMs);
        if (ElapsedSince(start) >= nextReport) {
            if (report)
                report(nextReport);
            nextReport += kStopReportMs;
        }
    }
    // Let go of the thread without joining it: it may still be on its way out.
    if (m_thread.joinable())
        m_thread.detach();
}

bool CSimpleThread::IsWorkerThread() const
{
    const uint32_t id = m_nThreadId.load();
    return id != 0 && id == platform::CurrentThreadId();
}

bool CSimpleThread::HasThread()
{
    CSectionGuard guard(m_lock);
    return m_thread.joinable();
}

bool CSimpleThread::Pause(uint32_t ms)
{
    while (!m_bInterrupt) {
        if (ms == 0)
            return true;
        const uint32_t slice = ms < kPauseSliceMs ? ms : kPauseSliceMs;
        platform::SleepMs(slice);
        ms -= slice;
    }
    return false;
}

uint32_t CSimpleThread::AffinityMask(const std::vector<int32_t>& cpus)
{
    uint32_t mask = 0;
    for (int32_t cpu : cpus)
        mask |= 1u << (static_cast<uint32_t>(cpu) & 31u);
    return mask;
}

unsigned CSimpleThread::ThreadProc(CSimpleThread* self, std::shared_ptr<RunState> state)
{
    int phase = kNotStarted;
    if (!state->phase.compare_exchange_strong(phase, kRunning))
        return 0;  // given up on before it started: its owner may be gone
    // The thread may run before Start has stored it, so it works on itself, not on m_thread.
    self->m_nThreadId = platform::CurrentThreadId();
    platform::SetCurrentThreadPriority(self->m_nPriority);
    if (!self->m_vecAffinity.empty())
        platform::SetCurrentThreadAffinity(AffinityMask(self->m_vecAffinity));
    self->Run();
    // Cleared before the thread ends, since the system may give its id to a new thread.
    self->m_nThreadId = 0;
    // The owner may go once it sees this: nothing of it is touched afterwards.
    state->phase = kReturned;
    return 0;
}
