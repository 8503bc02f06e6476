// The request/reply exchange every mailbox operation runs once its lock is held, its arguments
// are checked and the proxy is connected.
#ifndef DETPROXY_PROTOCOL_EXCHANGE_H
#define DETPROXY_PROTOCOL_EXCHANGE_H

#include "protocol/region_access.h"
#include "proxy/det_proxy.h"

template <class Mailbox, class WriteInputs>
bool CDetProxy::Exchange(Mailbox& box, WriteInputs writeInputs, int32_t* result)
{
    // Exactly 1 is busy; any other stale value is left to WaitForReply to refuse.
    if (LoadAcquire(box.nPending) == 1) {
        *result = ERR_BUSY;
        return false;
    }
    writeInputs(box);
    if (!WaitForReply(box.nPending)) {
        *result = ERR_NO_REPLY;
        return false;
    }
    *result = box.nResult;
    return true;
}

#endif
