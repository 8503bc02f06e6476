// The proxy object behind the IDetector pointer: owns the shared region, the two workers, the
// operation locks and the heartbeat bookkeeping.
#ifndef DETPROXY_PROXY_DET_PROXY_H
#define DETPROXY_PROXY_DET_PROXY_H

#include "detproxy/detproxy.h"
#include "platform/handle.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"
#include "proxy/process_end_notice.h"
#include "proxy/timer_resolution.h"
#include "threading/fair_lock.h"
#include "threading/simple_job.h"
#include "util/log.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

class CDetProxy : public IDetector, private CLogAble
{
public:
    // Fixed by the contract with the service.
    static constexpr uint32_t kLaunchPauseMs = 500;
    static constexpr uint32_t kStartLimitMs = 15000;
    static constexpr uint32_t kStartPollMs = 20;
    static constexpr uint32_t kServiceExitLimitMs = 20000;
    static constexpr uint32_t kServiceExitPollMs = 200;
    static constexpr uint32_t kServiceGonePauseMs = 100;
    // How long Destroy waits for the two operation locks before it leaves the object in place:
    // well below the 5 s after which a service takes a proxy whose beat stands still for gone
    // (the beat stops with the destroy), so that the service is told rather than left to guess.
    static constexpr uint32_t kLockLimitMs = 3000;
    static constexpr int32_t kOfflineAttr1 = 5002;
    static constexpr int32_t kOfflineAttr2 = 5003;

    CDetProxy();
    ~CDetProxy() override;

    int32_t Initialize(const char* work_dir, DetectorEventCallback pfnCallback,
                       int32_t nServiceArg1, int32_t nServiceArg2);
    // False when an operation lock could not be had in time: the object must then stay.
    bool Destroy();
    // Destroys and deletes the proxy, or leaves it in place (see Destroy).
    static void Release(CDetProxy* proxy);

    // True on the event thread of this proxy: the client's callback runs there.
    bool IsEventThread() const { return m_eventJob.IsWorkerThread(); }
    // Logs through the proxy's own logger, for the exported functions.
    void LogAlways(const wchar_t* message);
    // Tells the service to shut down, for a process that ends without destroying its proxy:
    // takes no lock and writes nothing but the flag, also while the region is being released.
    void NoticeProcessEnd();

    // SendBlock with the result its mailbox exchange ended with, for the flat function.
    int32_t SendBlockResult(const BlockData* pBlock);

    // IDetector
    void SendBlock(const BlockData* pBlock) override;
    int32_t GetAttr(int32_t nAttrID, AttrValue* pValue) override;
    int32_t SetAttr(int32_t nAttrID, const AttrValue* pValue) override;
    int32_t Invoke(int32_t nCmdID, CmdParam* pParams, int32_t nParCount) override;
    int32_t Signal() override;
    int32_t GetAttrCount(int32_t* pCount) override;
    int32_t GetAttrIDList(int32_t* pIDs, int32_t nCount) override;
    int32_t GetAttrInfo(int32_t nAttrID, AttrInfo* pInfo) override;
    int32_t GetCommandCount(int32_t* pCount) override;
    int32_t GetCommandInfoList(CommandInfo* pInfos, int32_t nCount) override;
    int32_t GetCmdParamCount(int32_t nCmdID, int32_t* pCount) override;
    int32_t GetCmdParamInfo(int32_t nCmdID, CmdParamInfo* pInfos, int32_t nCount) override;
    int32_t Reserved1(int32_t, int32_t) override;
    int32_t Reserved2() override;
    int32_t Reserved3(int32_t, int32_t, int32_t, int32_t, int32_t) override;
    int32_t Reserved4(int32_t, int32_t, int32_t, int32_t) override;

private:
    void WaitServiceExit();
    bool WaitForReply(int32_t& nPending);
    void CheckHeartbeat();
    void ProcessEvent();
    bool DeliverPendingEvent();
    int32_t StartUp(const char* work_dir, DetectorEventCallback pfnCallback,
                    int32_t nServiceArg1, int32_t nServiceArg2);
    void AbandonStartUp();
    // Logs format with the time waited, for a worker stop that takes long.
    CSimpleThread::StopReport WaitReport(const wchar_t* format);
    void ReleaseRegion();
    void LogEndedHolders(const CFairLock::Attempt& attempt, const wchar_t* lock);
    bool LeaveInPlace(const wchar_t* lock);
    // What an operation's argument checks decide: a result that ends the call, or nothing, to go
    // on with the exchange.
    using Decision = std::optional<int32_t>;
    static constexpr std::nullopt_t kGoOn = std::nullopt;
    struct NoChecks
    {
        Decision operator()() const { return kGoOn; }
    };
    static Decision Required(const void* pointer)
    {
        return pointer ? kGoOn : Decision(ERR_INVALID_PARAM);
    }
    // A list operation's checks: a null list is refused silently, a count above the list's
    // capacity with a debug line.
    Decision CheckList(const void* list, int32_t count, int32_t capacity, const wchar_t* tooMany);
    // A list operation's copy-out: as many records as were asked for, none for a count of 0 or
    // less.
    static void CopyRecords(void* list, const void* records, int32_t count, size_t recordSize);
    struct NoInputs
    {
        template <class Box>
        void operator()(Box&) const {}
    };
    struct NoOutputs
    {
        template <class Box>
        void operator()(const Box&, int32_t) const {}
    };

    // The frame of every mailbox operation: lock, argument checks, connected test, shutdown
    // test, busy test, inputs, post and wait, outputs, result. writeInputs may refuse with a result of its own
    // (nothing is posted then); copyOutputs runs once the service has answered, with its result.
    // The mailbox is a member pointer, so nothing is reached through the region pointer before
    // the connected test.
    template <class Box, class Check, class WriteInputs, class CopyOutputs>
    int32_t Transact(CFairLock& lock, Box SharedRegion::*mailbox, Check check,
                     WriteInputs writeInputs, CopyOutputs copyOutputs);
    void CopyBackReply(InvokeMailbox& box, int32_t nCmdID, CmdParam* pParams, int32_t nParCount);

    DetectorEventCallback m_pfnCallback;
    platform::ScopedHandle m_hMapping;
    SharedRegion* m_pShared;
    std::wstring m_strRegionName;
    CSimpleJobT<CDetProxy> m_eventJob;
    CSimpleJobT<CDetProxy> m_heartbeatJob;
    CFairLock m_csWrite;
    CFairLock m_csRead;
    uint32_t m_dwServiceBeatTick;
    uint32_t m_dwProxyBeatTick;
    int32_t m_nLastServiceBeat;
    std::atomic<bool> m_bConnected;
    std::atomic<bool> m_bAbort;
    bool m_bDestroyed;  // by Release: the destructor has nothing left to shut down
    TimerResolutionHold m_timerResolution;
    ProcessEndNotice m_endNotice;
};

template <class Box, class Check, class WriteInputs, class CopyOutputs>
int32_t CDetProxy::Transact(CFairLock& lock, Box SharedRegion::*mailbox, Check check,
                            WriteInputs writeInputs, CopyOutputs copyOutputs)
{
    CSectionGuard guard(lock);
    if (const Decision decided = check())
        return *decided;
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    // Queued behind a shutdown: a request posted now would only be withdrawn, and a service
    // polling meanwhile would run what the caller is told failed.
    if (m_bAbort)
        return ERR_NO_REPLY;
    Box& box = m_pShared->*mailbox;
    // Exactly 1 is busy; any other stale value is left to WaitForReply to refuse.
    if (LoadAcquire(box.nPending) == 1)
        return ERR_BUSY;
    if constexpr (std::is_void_v<std::invoke_result_t<WriteInputs&, Box&>>) {
        writeInputs(box);
    } else {
        const int32_t refused = writeInputs(box);
        if (refused != ERR_OK)
            return refused;
    }
    if (!WaitForReply(box.nPending))
        return ERR_NO_REPLY;
    int32_t result = ERR_OK;
    if constexpr (requires { box.nResult; })
        result = box.nResult;
    copyOutputs(box, result);
    return result;
}

#endif
