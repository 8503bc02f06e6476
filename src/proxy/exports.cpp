// The two exported functions. No exception crosses them: a failure is a null result or silence.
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
