#include "protocol/params.h"

#include <atomic>
#include <cstring>

namespace {
constexpr int32_t kCmdReplyRecord0 = 2005;  // reply data comes back in record 0
constexpr int32_t kCmdReplyRecord2 = 3022;  // reply data comes back in record 2
}  // namespace

PackOutcome PackParams(const CmdParam* records, int32_t count, uint8_t* area, uint32_t areaSize)
{
    if (!records)
        return {};
    return PackRecords(
        [records](int32_t i) {
            CmdParam record;
            std::memcpy(&record, records + i, sizeof(record));
            // Only the copy counts from here on: the compiler may not read the caller's record
            // again in its place.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return record;
        },
        count, area, areaSize);
}

uint8_t* LocateReplyData(uint8_t* area, int32_t count, uint32_t areaSize, int32_t* validRecords,
                         int32_t wanted, ReplyRecord* wantedRecord)
{
    int32_t valid = 0;
    if (count > 0) {
        const uint32_t maxRecords = areaSize / CMD_PARAM_SIZE;
        const uint32_t walk = uint32_t(count) < maxRecords ? uint32_t(count) : maxRecords;
        auto* records = reinterpret_cast<RegionCmdParam*>(area);
        uint64_t offset = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
        for (uint32_t i = 0; i < walk; ++i) {
            RegionCmdParam& r = records[i];
            // Each field is read once: the peer may still be writing.
            const int32_t type = r.nType;
            const int32_t len = r.nLen;
            const bool hasData = type == PARAM_BLOB && len != 0;
            if (hasData) {
                if (len < 0 || offset + uint64_t(len) > areaSize)
                    break;
                r.pData = width::RegionAddress(area + offset);
            } else if (offset > areaSize) {
                break;
            }
            if (wantedRecord && int64_t(i) == wanted)
                *wantedRecord =
                    ReplyRecord{true, type, uint32_t(offset), hasData ? uint32_t(len) : 0};
            if (hasData)
                offset += uint64_t(len);
            ++valid;
        }
    }
    if (validRecords)
        *validRecords = valid;
    return area;
}

int32_t ReplyDataRecord(int32_t nCmdID)
{
    if (nCmdID == kCmdReplyRecord0)
        return 0;
    if (nCmdID == kCmdReplyRecord2)
        return 2;
    return -1;
}

ReplyCopy CopyReplyData(uint8_t* area, uint32_t areaSize, int32_t replyCount, int32_t nCmdID,
                        const CmdParam* pParams, int32_t nParCount)
{
    const int32_t k = ReplyDataRecord(nCmdID);
    if (k < 0 || !pParams || nParCount < k + 1)
        return ReplyCopy::None;
    // The caller's record is read once, like every record of the caller's.
    const CmdParam& target = pParams[k];
    const int32_t targetType = target.nType;
    const int32_t capacity = target.nLen;
    void* const buffer = target.pData;
    // Only a blob record names a buffer of the caller's; any other record's last words are data.
    if (targetType != PARAM_BLOB || capacity <= 0 || !buffer)
        return ReplyCopy::None;

    if (replyCount < k + 1)
        return ReplyCopy::None;
    ReplyRecord reply;
    LocateReplyData(area, replyCount, areaSize, nullptr, k, &reply);
    if (!reply.laidOut) {
        // The peer announced records or data outside the area: nothing of it is trusted.
        std::memset(buffer, 0, size_t(capacity));
        return ReplyCopy::Malformed;
    }
    if (reply.type != PARAM_BLOB || reply.dataLen == 0)
        return ReplyCopy::None;
    if (reply.dataLen > uint32_t(capacity)) {
        std::memset(buffer, 0, size_t(capacity));
        return ReplyCopy::Cleared;
    }
    std::memcpy(buffer, area + reply.dataOffset, reply.dataLen);
    return ReplyCopy::Copied;
}
