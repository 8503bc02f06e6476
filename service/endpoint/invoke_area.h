// The service's view of the Invoke parameter area: request data located by offsets (records
// first, then each blob record's data in record order, never through pData), and replies laid
// out the same way.
#ifndef DAVREL_INVOKE_AREA_H
#define DAVREL_INVOKE_AREA_H

#include "protocol/shared_region.h"

#include <cstdint>
#include <map>
#include <vector>

struct InvokeRequest
{
    int32_t cmdId = 0;
    int32_t count = 0;                 // nParCount as posted (may be 0 or negative)
    const CmdParam* records = nullptr;  // in the area; count records when count > 0
    std::vector<const uint8_t*> data;  // per record: its data in the area, or null
    bool ok = false;                   // every record and its data lie inside the area
};

InvokeRequest ReadInvokeRequest(const InvokeMailbox& box);

// Replies with the record array left in place: every blob record's nLen becomes the size of its
// entry in replyData (0 without one) and the data is laid out behind the records in record
// order. Read the request before writing the reply: the reply overwrites the request data.
void WriteInvokeReply(InvokeMailbox& box, const std::map<int32_t, std::vector<uint8_t>>& replyData);

#endif
