#include "proxy/det_proxy.h"

#include "platform/process.h"
#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/params.h"
#include "protocol/region_access.h"
#include "proxy/event_delivery.h"
#include "proxy/heartbeat.h"
#include "proxy/service_location.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

#include <boost/bind/bind.hpp>

#include <cstring>
#include <exception>
#include <utility>

namespace {
constexpr int kHighestPriority = 2;  // THREAD_PRIORITY_HIGHEST
constexpr uint32_t kEventIntervalMs = 1;
constexpr uint32_t kHeartbeatIntervalMs = 31;
}  // namespace

CDetProxy::CDetProxy()
    : CLogAble(),
      m_pfnCallback(nullptr),
      m_hMapping(),
      m_pShared(nullptr),
      m_strRegionName(),
      m_eventJob(),
      m_heartbeatJob(),
      m_csWrite(1024),
      m_csRead(1024),
      m_dwServiceBeatTick(0),
      m_dwProxyBeatTick(0),
      m_nLastServiceBeat(0),
      m_bConnected(false),
      m_bAbort(false),
      m_bDestroyed(false)
{
    m_eventJob.m_fnJob = boost::bind(&CDetProxy::ProcessEvent, this);
    m_eventJob.m_nInterval = kEventIntervalMs;
    m_heartbeatJob.m_fnJob = boost::bind(&CDetProxy::CheckHeartbeat, this);
    m_heartbeatJob.m_nInterval = kHeartbeatIntervalMs;
    m_eventJob.SetPriority(kHighestPriority);
    m_heartbeatJob.SetPriority(kHighestPriority);
}

CDetProxy::~CDetProxy()
{
    try {
        if (!m_bDestroyed)
            Destroy();
    } catch (...) {
    }
    // A shutdown that the heartbeat monitor started is let finish: it waits for the service
    // at most its fixed limit, and for a callback in progress.
    try {
        m_heartbeatJob.Interrupt();
        m_heartbeatJob.Stop(
            WaitReport(L"Waiting for the HeartbeatMonitor to end its shutdown, %d ms so far"));
        m_Logger->info(L"HeartbeatMonitor thread stopped");
    } catch (...) {
    }
    // Members go in reverse order of declaration: m_csRead, m_csWrite, m_heartbeatJob,
    // m_eventJob, m_strRegionName, then the CLogAble base.
}

int32_t CDetProxy::Initialize(const char* work_dir, DetectorEventCallback pfnCallback,
                              int32_t nServiceArg1, int32_t nServiceArg2)
{
    try {
        return StartUp(work_dir, pfnCallback, nServiceArg1, nServiceArg2);
    } catch (const std::exception& e) {
        AbandonStartUp();
        try {
            m_Logger->always(L"Detector proxy initialize failed: %s", AnsiToWide(e.what()).c_str());
        } catch (...) {
        }
    } catch (...) {
        AbandonStartUp();
    }
    return ERR_UNAVAILABLE;
}

// A start-up cut short by an exception (a failed allocation, a thread that cannot be created)
// leaves nothing behind: no worker, no region, no timer resolution, and a service already
// launched is told to shut down, so that the work directory can be used again.
void CDetProxy::AbandonStartUp()
{
    m_bConnected = false;
    m_bAbort = true;
    if (m_pShared)
        StoreRelease(m_pShared->nShutdown, 1);
    m_heartbeatJob.Interrupt();
    m_eventJob.Interrupt();
    m_heartbeatJob.Stop();
    m_eventJob.Stop();
    m_timerResolution.Release();
    ReleaseRegion();
    m_pfnCallback = nullptr;
}

int32_t CDetProxy::StartUp(const char* work_dir, DetectorEventCallback pfnCallback,
                           int32_t nServiceArg1, int32_t nServiceArg2)
{
    const std::wstring workDir = AddPathSeparator(AnsiToWide(work_dir));
    // The service derives the region name from the directory on its command line, which has
    // one trailing separator less; naming the region from that same text keeps both sides on
    // one name even when the client's text ends in two separators.
    const std::wstring serviceDir = RemovePathSeparator(workDir);
    m_strRegionName = MakeObjectName(AddPathSeparator(serviceDir));

    CreateLogger(workDir + L"\\" + L"Proxy.Log");
    m_Logger->always(L"Start to create detector proxy, work_dir = %s", workDir.c_str());

    // A quote cannot be part of a path, and inside the quoted service argument it would let the
    // directory text add arguments of its own.
    if (workDir.find(L'"') != std::wstring::npos) {
        m_Logger->always(L"Detector proxy initialize failed, work_dir contains a double quote: %s",
                         workDir.c_str());
        return ERR_INVALID_PARAM;
    }

    platform::CreateRegionResult created =
        platform::CreateNamedRegion(m_strRegionName, region::kRegionSize);
    m_hMapping = std::move(created.handle);
    if (created.alreadyExists) {
        m_Logger->always(L"Detector proxy initialize failed, instance already exist, workdir: %s",
                         workDir.c_str());
        m_hMapping.Reset();
        return ERR_ALREADY_EXISTS;
    }
    if (!m_hMapping) {
        m_Logger->always(L"CreateFileMapping failed.");
        return ERR_SHARED_MEMORY;
    }
    m_Logger->always(L"CreateFileMapping finished.");

    uint32_t mapError = 0;
    m_pShared = static_cast<SharedRegion*>(platform::MapRegion(m_hMapping.Get(), &mapError));
    if (!m_pShared) {
        m_Logger->always(L"MapViewOfFile failed @%d", static_cast<int>(mapError));
        if (platform::IsOutOfAddressSpace(mapError))
            m_Logger->always(L"No free range of %u bytes left in this process's address space "
                             L"for the shared region: a 64-bit client has room for it",
                             static_cast<unsigned>(region::kRegionSize));
        m_hMapping.Reset();
        return ERR_SHARED_MEMORY;
    }
    std::memset(m_pShared, 0, region::kRegionSize);
    m_endNotice.Publish(&m_pShared->nShutdown);
    StoreRelease(m_pShared->nProxyBeat, LoadAcquire(m_pShared->nProxyBeat) + 1);
    m_dwProxyBeatTick = platform::TickCount();

    const std::wstring serviceFile = ServiceExecutable();
    const std::wstring serviceParams = ServiceParameters(serviceDir, nServiceArg1, nServiceArg2);
    const platform::LaunchResult launched = platform::LaunchHidden(serviceFile, serviceParams);
    if (!launched.ok) {
        // The path tried, after the code: where the service was looked for is the first question.
        m_Logger->always(L"ShellExecute failed, shell err = %d, file = %s", launched.shellCode,
                         serviceFile.c_str());
        ReleaseRegion();
        return ERR_UNAVAILABLE;
    }
    m_Logger->debug(L"Davrel executed.");

    platform::SleepMs(kLaunchPauseMs);
    const uint32_t start = platform::TickCount();
    for (;;) {
        if (ElapsedSince(start) >= kStartLimitMs) {
            m_Logger->always(L"Wait service heartbeat timeout.");
            ReleaseRegion();
            return ERR_START_TIMEOUT;
        }
        if (LoadAcquire(m_pShared->nServiceBeat) != 0)
            break;
        platform::SleepMs(kStartPollMs);
    }

    m_pfnCallback = pfnCallback;
    m_bAbort = false;
    m_nLastServiceBeat = LoadAcquire(m_pShared->nServiceBeat);
    const uint32_t now = platform::TickCount();
    m_dwProxyBeatTick = now;
    m_dwServiceBeatTick = now;
    m_Logger->always(L"Heart beating..");
    m_timerResolution.Acquire();
    m_heartbeatJob.Start();
    m_eventJob.Start();
    m_bConnected = true;
    return ERR_OK;
}

void CDetProxy::ReleaseRegion()
{
    if (SharedRegion* view = m_pShared) {
        m_pShared = nullptr;
        // The notice at the process's end must never write to a dead view.
        if (m_endNotice.Withdraw())
            platform::UnmapRegion(view);
        else
            m_Logger->always(L"The region stays mapped: the process's end is writing to it");
    }
    m_hMapping.Reset();
}

void CDetProxy::LogAlways(const wchar_t* message)
{
    m_Logger->always(L"%s", message);
}

// ---- Heartbeat monitor and event processor ----

void CDetProxy::CheckHeartbeat()
{
    if (m_bAbort)
        return;
    SharedRegion* shared = m_pShared;
    if (!shared)
        return;
    const bool lost = HeartbeatCycle(HeartbeatWords{shared->nProxyBeat, shared->nServiceBeat},
                                     HeartbeatTicks{m_dwProxyBeatTick, m_dwServiceBeatTick,
                                                    m_nLastServiceBeat},
                                     &platform::TickCount);
    if (!lost)
        return;
    m_Logger->always(L"Heartbeat stopped, schedule to Destroy");
    try {
        Destroy();
    } catch (...) {
    }
}

void CDetProxy::ProcessEvent()
{
    // After a delivered event the block is looked at again before the pause, so a service that
    // posts back to back is not held to one event per pause.
    while (DeliverPendingEvent() && !m_eventJob.InterruptionRequested()) {
    }
}

bool CDetProxy::DeliverPendingEvent()
{
    SharedRegion* shared = m_pShared;
    return shared && DeliverEvent(*shared, m_pfnCallback);
}
