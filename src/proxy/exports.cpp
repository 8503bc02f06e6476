// The two exported functions. No exception crosses them: a failure is a null result or silence.
#include "detproxy/detproxy.h"
#include "proxy/det_proxy.h"
#include "threading/section_lock.h"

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

private:
    CSectionLock m_lock{1024};
    std::set<IDetector*> m_set;
};

LiveProxies& Live()
{
    static LiveProxies live;
    return live;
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
        delete Live().Take(pDetector);
    } catch (...) {
    }
}
