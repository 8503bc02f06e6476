// The objects this library handed out and has not destroyed. DestroyDetectorObj looks a
// pointer up here before it touches it, so a stale, foreign or doubly destroyed pointer is
// ignored instead of being dereferenced; the notice at the process's end walks it.
#ifndef DETPROXY_PROXY_LIVE_PROXIES_H
#define DETPROXY_PROXY_LIVE_PROXIES_H

#include "detproxy/detproxy.h"
#include "threading/section_lock.h"

#include <cstdint>
#include <set>

class CDetProxy;

class LiveProxies
{
public:
    // How long the notice at the process's end tries for the lock.
    static constexpr uint32_t kNoticeLockWaitMs = 500;

    void Add(IDetector* p);
    // Whether p was handed out and not destroyed (the flat functions' look-up).
    bool Contains(IDetector* p);
    // Removes p and returns its proxy when it is ours and may be destroyed on this thread.
    CDetProxy* Take(IDetector* p);
    // Tells every live proxy's service to shut down, at the process's end. On Windows every
    // other thread is gone by then, possibly while it held the lock; on POSIX they still run
    // and may add or take a proxy meanwhile. So the lock is tried for a bounded time, never
    // waited on: the walk runs under it, or not at all (the services then find the proxies gone
    // by their beat). False when it did not run.
    bool NoticeProcessEnd(uint32_t lockWaitMs = kNoticeLockWaitMs);

private:
    CSectionLock m_lock{1024};
    std::set<IDetector*> m_set;
};

#endif
