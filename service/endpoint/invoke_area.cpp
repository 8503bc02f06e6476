#include "endpoint/invoke_area.h"

#include <cstring>

InvokeRequest ReadInvokeRequest(const InvokeMailbox& box)
{
    InvokeRequest r;
    r.cmdId = box.nCmdID;
    r.count = box.nParCount;
    if (r.count <= 0) {
        r.ok = true;
        return r;
    }
    const uint64_t recordBytes = uint64_t(CMD_PARAM_SIZE) * uint64_t(r.count);
    if (recordBytes > sizeof(box.params))
        return r;
    r.records = reinterpret_cast<const CmdParam*>(box.params);
    uint64_t offset = recordBytes;
    for (int32_t i = 0; i < r.count; ++i) {
        const CmdParam& p = r.records[i];
        if (p.nType != PARAM_BLOB || p.nLen == 0) {
            r.data.push_back(nullptr);
            continue;
        }
        if (p.nLen < 0 || offset + uint64_t(p.nLen) > sizeof(box.params)) {
            r.data.clear();
            return r;
        }
        r.data.push_back(box.params + offset);
        offset += uint64_t(p.nLen);
    }
    r.ok = true;
    return r;
}

void WriteInvokeReply(InvokeMailbox& box, const std::map<int32_t, std::vector<uint8_t>>& replyData)
{
    const int32_t count = box.nParCount;
    if (count <= 0 || uint64_t(CMD_PARAM_SIZE) * uint64_t(count) > sizeof(box.params))
        return;
    auto* records = reinterpret_cast<CmdParam*>(box.params);
    uint64_t offset = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].nType != PARAM_BLOB)
            continue;
        const auto it = replyData.find(i);
        const size_t len = it == replyData.end() ? 0 : it->second.size();
        if (offset + len > sizeof(box.params))
            return;
        records[i].nLen = static_cast<int32_t>(len);
        if (len)
            std::memmove(box.params + offset, it->second.data(), len);
        offset += len;
    }
}
