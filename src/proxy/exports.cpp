// The exported functions. No exception crosses them: a failure is a null result, a result code or
// silence.
#include "detproxy/detproxy.h"
#include "platform/process.h"
#include "proxy/det_proxy.h"
#include "proxy/live_proxies.h"

#include <atomic>

namespace {
LiveProxies& Live()
{
    // Never destroyed: the notice at the process's end still walks it.
    static LiveProxies* live = new LiveProxies;
    return *live;
}

void NoticeProcessEnd()
{
    Live().NoticeProcessEnd();
}

// Once a proxy exists, its workers run code of this module: a FreeLibrary by the client must not
// unmap it, and a process that ends without destroying its proxies still tells their services.
void HoldModuleForLiveProxies()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    platform::PinModuleContaining(reinterpret_cast<const void*>(&NoticeProcessEnd));
    platform::SetProcessEndHandler(&NoticeProcessEnd);
}
}  // namespace

extern "C" DETPROXY_API IDetector* DETPROXY_CDECL CreateDetectorObj(
    const char* work_dir, DetectorEventCallback pfnCallback, int32_t nServiceArg1,
    int32_t nServiceArg2)
{
    CDetProxy* proxy = nullptr;
    try {
        proxy = new CDetProxy();
        if (proxy->Initialize(work_dir, pfnCallback, nServiceArg1, nServiceArg2) == ERR_OK) {
            HoldModuleForLiveProxies();
            IDetector* detector = proxy;
            Live().Add(detector);
            return detector;
        }
    } catch (...) {
    }
    delete proxy;  // the destructor lets nothing escape
    return nullptr;
}

extern "C" DETPROXY_API void DETPROXY_CDECL DestroyDetectorObj(IDetector* pDetector)
{
    if (!pDetector)
        return;
    try {
        if (CDetProxy* proxy = Live().Take(pDetector))
            CDetProxy::Release(proxy);
    } catch (...) {
    }
}

namespace {
// The flat functions: the object is looked up first, so that null, a foreign and a destroyed
// pointer are refused instead of dereferenced.
template <class Call>
int32_t OnLive(IDetector* pDetector, Call call)
{
    try {
        if (!pDetector || !Live().Contains(pDetector))
            return ERR_INVALID_PARAM;
        return call(static_cast<CDetProxy*>(pDetector));
    } catch (...) {
        return ERR_NO_REPLY;
    }
}
}  // namespace

extern "C" {

DETPROXY_API int32_t DETPROXY_CDECL DetSendBlock(IDetector* d, const BlockData* pBlock)
{
    return OnLive(d, [&](CDetProxy* p) { return p->SendBlockResult(pBlock); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetAttr(IDetector* d, int32_t nAttrID, AttrValue* pValue)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetAttr(nAttrID, pValue); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetSetAttr(IDetector* d, int32_t nAttrID,
                                               const AttrValue* pValue)
{
    return OnLive(d, [&](CDetProxy* p) { return p->SetAttr(nAttrID, pValue); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetInvoke(IDetector* d, int32_t nCmdID, CmdParam* pParams,
                                              int32_t nParCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->Invoke(nCmdID, pParams, nParCount); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetSignal(IDetector* d)
{
    return OnLive(d, [&](CDetProxy* p) { return p->Signal(); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetAttrCount(IDetector* d, int32_t* pCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetAttrCount(pCount); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetAttrIDList(IDetector* d, int32_t* pIDs, int32_t nCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetAttrIDList(pIDs, nCount); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetAttrInfo(IDetector* d, int32_t nAttrID, AttrInfo* pInfo)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetAttrInfo(nAttrID, pInfo); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetCommandCount(IDetector* d, int32_t* pCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetCommandCount(pCount); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetCommandInfoList(IDetector* d, CommandInfo* pInfos,
                                                          int32_t nCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetCommandInfoList(pInfos, nCount); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetCmdParamCount(IDetector* d, int32_t nCmdID,
                                                        int32_t* pCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetCmdParamCount(nCmdID, pCount); });
}

DETPROXY_API int32_t DETPROXY_CDECL DetGetCmdParamInfo(IDetector* d, int32_t nCmdID,
                                                       CmdParamInfo* pInfos, int32_t nCount)
{
    return OnLive(d, [&](CDetProxy* p) { return p->GetCmdParamInfo(nCmdID, pInfos, nCount); });
}

}  // extern "C"
