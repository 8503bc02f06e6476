#include "platform/time_text.h"
#include "proxy/det_proxy.h"
#include "util/elapsed.h"

bool CDetProxy::WaitForReply(int32_t& nPending)
{
    if (LoadAcquire(nPending) != 0) {
        StoreRelease(nPending, 0);
        return false;
    }
    if (m_bAbort)
        return false;  // not posted: the shutdown began while the inputs were written
    StoreRelease(nPending, 1);
    const uint32_t start = platform::TickCount();
    uint32_t elapsed = ElapsedSince(start);
    while (elapsed < 0xFFFFFFFFu) {
        // The answer is tested first, so one that comes with a stop condition is still taken.
        if (LoadAcquire(nPending) == 0)
            return true;
        if (LoadAcquire(m_pShared->nShutdown) == 1 || m_bAbort || !m_bConnected)
            break;
        // Graded polling: a quick answer is seen at once, a long wait costs one poll per 10 ms.
        platform::SleepMs(elapsed > 100 ? 10 : elapsed > 10 ? 1 : 0);
        elapsed = ElapsedSince(start);
    }
    StoreRelease(nPending, 0);
    return false;
}
