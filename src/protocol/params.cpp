#include "protocol/params.h"

#include <cstring>

namespace {
bool IsBlob(const CmdParam& record)
{
    return record.nType == PARAM_BLOB;
}
}  // namespace

uint64_t PackedSize(const CmdParam* records, int32_t count)
{
    if (!records || count <= 0)
        return 0;
    uint64_t total = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
    for (int32_t i = 0; i < count; ++i)
        if (IsBlob(records[i]) && records[i].nLen > 0)
            total += uint64_t(records[i].nLen);
    return total;
}

int32_t FindInvalidBlob(const CmdParam* records, int32_t count)
{
    if (!records)
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        const CmdParam& r = records[i];
        if (IsBlob(r) && (r.nLen < 0 || (r.nLen != 0 && r.pData == nullptr)))
            return i;
    }
    return -1;
}

int32_t PackParams(const CmdParam* records, int32_t count, uint8_t* area, uint32_t areaSize)
{
    if (!records || count <= 0)
        return ERR_OK;
    if (PackedSize(records, count) > areaSize)
        return ERR_PARAMS_TOO_LARGE;
    const size_t recordBytes = size_t(CMD_PARAM_SIZE) * size_t(count);
    std::memcpy(area, records, recordBytes);
    auto* copies = reinterpret_cast<CmdParam*>(area);
    uint8_t* cursor = area + recordBytes;
    for (int32_t i = 0; i < count; ++i) {
        if (!IsBlob(records[i]) || records[i].nLen == 0)
            continue;
        std::memcpy(cursor, records[i].pData, size_t(records[i].nLen));
        copies[i].pData = cursor;
        cursor += records[i].nLen;
    }
    return ERR_OK;
}

uint8_t* LocateReplyData(uint8_t* area, int32_t count, uint32_t areaSize, int32_t* validRecords)
{
    int32_t valid = 0;
    if (count > 0) {
        const uint32_t maxRecords = areaSize / CMD_PARAM_SIZE;
        const uint32_t walk = uint32_t(count) < maxRecords ? uint32_t(count) : maxRecords;
        auto* records = reinterpret_cast<CmdParam*>(area);
        uint64_t offset = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
        for (uint32_t i = 0; i < walk; ++i) {
            CmdParam& r = records[i];
            // Each field is read once: the peer may still be writing.
            const int32_t type = r.nType;
            const int32_t len = r.nLen;
            if (type == PARAM_BLOB && len != 0) {
                if (len < 0 || offset + uint64_t(len) > areaSize)
                    break;
                r.pData = area + offset;
                offset += uint64_t(len);
            } else if (offset > areaSize) {
                break;
            }
            ++valid;
        }
    }
    if (validRecords)
        *validRecords = valid;
    return area;
}
