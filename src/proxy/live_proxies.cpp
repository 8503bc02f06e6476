#include "proxy/live_proxies.h"

#include "platform/time_text.h"
#include "proxy/det_proxy.h"
#include "util/elapsed.h"

void LiveProxies::Add(IDetector* p)
{
    CSectionGuard guard(m_lock);
    m_set.insert(p);
}

bool LiveProxies::Contains(IDetector* p)
{
    CSectionGuard guard(m_lock);
    return m_set.find(p) != m_set.end();
}

CDetProxy* LiveProxies::Take(IDetector* p)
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

bool LiveProxies::NoticeProcessEnd(uint32_t lockWaitMs)
{
    // No proxy leaves the set while the lock is held, so none is deleted under the walk; each
    // one's view is kept from being unmapped under its notice by the proxy itself.
    const uint32_t start = platform::TickCount();
    while (!m_lock.TryEnter()) {
        if (ElapsedSince(start) >= lockWaitMs)
            return false;
        platform::SleepMs(1);
    }
    for (IDetector* p : m_set)
        static_cast<CDetProxy*>(p)->NoticeProcessEnd();
    m_lock.Leave();
    return true;
}
