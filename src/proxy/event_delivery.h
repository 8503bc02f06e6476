// The delivery of one event from the region's event block to the client's callback, apart from
// the event thread and the OS, so that it can be run over any block the service may write.
#ifndef DETPROXY_PROXY_EVENT_DELIVERY_H
#define DETPROXY_PROXY_EVENT_DELIVERY_H

#include "detproxy/detproxy.h"
#include "protocol/shared_region.h"

// When an event is pending (nEventPending exactly 1) and there is a callback: writes the image
// addresses for an image event, calls callback, and frees the block. Returns whether it did.
// Reads nothing of the region but the event block and the ImageHeader at the data's start.
bool DeliverEvent(SharedRegion& shared, DetectorEventCallback callback);

#endif
