// The two exported functions. No exception crosses them: a failure is a null result or silence.
#include "detproxy/detproxy.h"
#include "platform/process.h"
#include "proxy/det_proxy.h"
#include "threading/section_lock.h"

#include <atomic>
#include <set>

namespace {
// The objects this library handed out and has not destroyed. DestroyDetectorObj looks a
// pointer up here before it touches it, so a stale, foreign or doubly destroyed pointer is
// ignored instead of being dereferenced.
class LiveProxies
{
public:
    void Add(IDetector* p)
    {
        CSectionGuard guard(m_lock);
        m_set.insert(p);
    }
    // Removes p and returns its proxy when it is ours and may be destroyed on this thread.
    CDetProxy* Take(IDetector* p)
    {
        CSectionGuard guard(m_lock);
        if (m_set.find(p) == m_set.end())
            return nullptr;
        auto* proxy = dynamic_cast<CDetProxy*>(p);
        if (!proxy)
            return nullptr;
        if (proxy->IsEventThread()) {
            // The event thread cannot end itself; the proxy stays alive for a later call.
            proxy->LogAlways(L"DestroyDetectorObj refused: called from the event callback");
            return nullptr;
        }
        m_set.erase(p);
        return proxy;
    }
    // At the process's end, when every other thread is gone, possibly holding the lock.
    void NoticeProcessEnd()
    {
        for (IDetector* p : m_set)
            static_cast<CDetProxy*>(p)->NoticeProcessEnd();
    }

private:
    CSectionLock m_lock{1024};
    std::set<IDetector*> m_set;
};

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
