// The shutdown of a proxy: Destroy, its bounded waits for the operation locks and the workers,
// the wait for the service to release the region, and the notice at the process's end.
#include "proxy/det_proxy.h"

#include "platform/handle.h"
#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "util/elapsed.h"

bool CDetProxy::Destroy()
{
    m_bAbort = true;
    m_Logger->always(L"Begain Destroy");
    // With a time limit: a thread that holds a lock may never leave it (a client thread
    // suspended, or ended from outside as every other thread is at the process's end).
    const uint32_t start = platform::TickCount();
    const CFairLock::Attempt write = m_csWrite.EnterWithin(kLockLimitMs);
    LogEndedHolders(write, L"write");
    if (!write.entered)
        return LeaveInPlace(L"write");
    const uint32_t spent = ElapsedSince(start);
    const CFairLock::Attempt read =
        m_csRead.EnterWithin(spent < kLockLimitMs ? kLockLimitMs - spent : 0);
    LogEndedHolders(read, L"read");
    if (!read.entered) {
        m_csWrite.Leave();
        return LeaveInPlace(L"read");
    }
    if (!m_bConnected) {
        m_Logger->always(L"Has been destroyed");
        m_csRead.Leave();
        m_csWrite.Leave();
        return true;
    }
    m_bConnected = false;
    StoreRelease(m_pShared->nShutdown, 1);
    m_heartbeatJob.Interrupt();
    m_eventJob.Interrupt();
    m_csRead.Leave();
    m_csWrite.Leave();
    // Both wait for their job to return, also for a callback that takes its time.
    m_heartbeatJob.Stop(WaitReport(L"Waiting for the HeartbeatMonitor to return, %d ms so far"));
    m_eventJob.Stop(WaitReport(L"Waiting for the event callback to return, %d ms so far"));
    m_Logger->info(L"EventProcessor thread stopped");
    m_timerResolution.Release();
    ReleaseRegion();
    m_pfnCallback = nullptr;
    m_Logger->always(L"Waiting Service Exit");
    WaitServiceExit();
    m_Logger->always(L"End destroyed");
    return true;
}

void CDetProxy::LogEndedHolders(const CFairLock::Attempt& attempt, const wchar_t* lock)
{
    if (attempt.turnsOfEndedThreads != 0)
        m_Logger->always(L"Destroy: %d thread(s) that held or awaited the %s lock no longer "
                         L"exist; not waited for",
                         static_cast<int>(attempt.turnsOfEndedThreads), lock);
}

bool CDetProxy::LeaveInPlace(const wchar_t* lock)
{
    // An operation may still be inside: the region stays mapped and the object stays, a leak
    // rather than a hang. The service is told, nothing more is posted, and no event is delivered
    // once a callback in progress has returned. That callback is not waited for: it may itself
    // be queued on the lock that is held.
    m_bConnected = false;
    if (SharedRegion* shared = m_pShared)
        StoreRelease(shared->nShutdown, 1);
    m_Logger->always(L"Destroy: the %s lock is still held after %d ms of waiting for the "
                     L"operation locks; the proxy is left in place, its service told to shut down",
                     lock, static_cast<int>(kLockLimitMs));
    m_heartbeatJob.Interrupt();
    m_eventJob.Interrupt();
    return false;
}

void CDetProxy::Release(CDetProxy* proxy)
{
    if (!proxy->Destroy())
        return;
    proxy->m_bDestroyed = true;
    delete proxy;
}

void CDetProxy::WaitServiceExit()
{
    if (m_strRegionName.empty())
        return;
    const uint32_t start = platform::TickCount();
    uint32_t nextReport = CSimpleThread::kStopReportMs;
    while (ElapsedSince(start) < kServiceExitLimitMs) {
        platform::SleepMs(kServiceExitPollMs);
        const platform::ScopedHandle region(platform::OpenNamedRegion(m_strRegionName));
        if (!region) {
            platform::SleepMs(kServiceGonePauseMs);
            m_Logger->always(L"Service Exited");
            return;
        }
        const uint32_t waited = ElapsedSince(start);
        if (waited >= nextReport && waited < kServiceExitLimitMs) {
            m_Logger->always(L"Waiting for the service to release the region, %d ms so far",
                             static_cast<int>(nextReport));
            nextReport += CSimpleThread::kStopReportMs;
        }
    }
}

CSimpleThread::StopReport CDetProxy::WaitReport(const wchar_t* format)
{
    return [this, format](uint32_t waitedMs) {
        try {
            m_Logger->always(format, static_cast<int>(waitedMs));
        } catch (...) {
        }
    };
}

void CDetProxy::NoticeProcessEnd()
{
    m_endNotice.Notice();
}
