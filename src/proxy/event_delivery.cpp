#include "proxy/event_delivery.h"

#include "protocol/region_access.h"
#include "protocol/width.h"

bool DeliverEvent(SharedRegion& shared, DetectorEventCallback callback)
{
    if (LoadAcquire(shared.event.nEventPending) != 1)
        return false;
    if (!callback)
        return false;  // stays pending until a callback exists
    EventBlock& ev = shared.event;
    const int32_t code = ev.nEventCode;
    if (IsDetectorImageEvent(code)) {
        auto* header = reinterpret_cast<ImageHeader*>(shared.eventData);
        // 32-bit wrapping arithmetic: the proxy computes addresses only, it reads no pixel.
        const uint32_t pixels = uint32_t(header->nDim1) * uint32_t(header->nDim2);
        const uint32_t image1 = width::RegionAddress(shared.eventData + region::kImageDataOffset);
        header->pImage1 = image1;
        header->pImage2 = image1 + pixels * 2u;
    }
    const int32_t dataLen = ev.nDataLen;
    void* data = dataLen > 0 ? shared.eventData : nullptr;
    try {
        callback(ev.nValue1, code, ev.nValue2, ev.eventInfo, ev.nValue3, ev.nValue4, dataLen, data);
    } catch (...) {
        // Only reaches here for callbacks built with this DLL's runtime; the header tells
        // client authors not to throw.
    }
    StoreRelease(ev.nEventPending, 0);
    return true;
}
