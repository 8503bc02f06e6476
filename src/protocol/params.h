// Serialising Invoke parameter records and their out-of-line data into the parameter area, and
// finding reply data in it again. The area layout: the records, whole, then the data of every
// blob record in record order, with no gaps.
#ifndef DETPROXY_PROTOCOL_PARAMS_H
#define DETPROXY_PROTOCOL_PARAMS_H

#include "detproxy/detproxy.h"
#include "protocol/width.h"

#include <cstdint>
#include <cstring>

// Whether count records alone fit an area of areaSize bytes; true for no records. A count that
// does not is refused on the count alone: the caller's array may be far shorter than it says.
inline bool RecordsFit(int32_t count, uint32_t areaSize)
{
    return count <= 0 || uint64_t(count) * CMD_PARAM_SIZE <= areaSize;
}

// ERR_OK, ERR_PARAMS_TOO_LARGE, or ERR_INVALID_PARAM for a bad blob (a negative nLen, or data
// announced at a null pointer) with the first such record and its nLen as it was read.
struct PackOutcome
{
    int32_t result = ERR_OK;
    int32_t badRecord = -1;
    int32_t badLen = 0;
};

// Writes count records, record i being what readRecord(i) returns, and their data into area
// (areaSize bytes), each in the region's form; the copies' pData point at their data in the area
// (width::RegionAddress). readRecord is called at
// most once per record, in order, and every check and copy works on what it returned: the
// caller may be changing its records meanwhile. A bad blob is reported before an overflow. On a
// refusal the area may hold the copies of records before the refused one.
template <class ReadRecord>
PackOutcome PackRecords(ReadRecord&& readRecord, int32_t count, uint8_t* area, uint32_t areaSize)
{
    PackOutcome outcome;
    if (count <= 0)
        return outcome;
    if (!RecordsFit(count, areaSize)) {
        outcome.result = ERR_PARAMS_TOO_LARGE;
        return outcome;
    }
    uint32_t used = uint32_t(count) * CMD_PARAM_SIZE;
    for (int32_t i = 0; i < count; ++i) {
        CmdParam record = readRecord(i);
        const bool blob = record.nType == PARAM_BLOB;
        if (blob && (record.nLen < 0 || (record.nLen > 0 && record.pData == nullptr))) {
            outcome.result = ERR_INVALID_PARAM;
            outcome.badRecord = i;
            outcome.badLen = record.nLen;
            return outcome;
        }
        if (outcome.result != ERR_OK)
            continue;  // still looking for a bad blob, which is the refusal to report
        const void* data = record.pData;
        const uint32_t len = blob ? uint32_t(record.nLen) : 0;
        if (len > areaSize - used) {
            outcome.result = ERR_PARAMS_TOO_LARGE;
            continue;
        }
        RegionCmdParam copy = width::ToRegionRecord(record);
        if (len > 0)
            copy.pData = width::RegionAddress(area + used);
        std::memcpy(area + size_t(i) * CMD_PARAM_SIZE, &copy, CMD_PARAM_SIZE);
        if (len > 0)
            std::memcpy(area + used, data, len);
        used += len;
    }
    return outcome;
}

// PackRecords over the caller's array, each record copied once; null records pack nothing.
PackOutcome PackParams(const CmdParam* records, int32_t count, uint8_t* area, uint32_t areaSize);

// One reply record as the walk over the reply read it, each field once.
struct ReplyRecord
{
    bool laidOut = false;  // the record, and its data, lie inside the area
    int32_t type = 0;
    uint32_t dataOffset = 0;  // of its data, from the start of the area
    uint32_t dataLen = 0;     // 0 for a record without data
};

// Sets pData of the reply's blob records to their data in the area and returns the address of
// record 0. The reply comes from the peer: records and data that would lie outside the area are
// not touched. *validRecords receives how many leading records were laid out inside the area,
// and *wantedRecord what the walk read of record wanted: the copy-back works on that, since the
// peer may rewrite the area behind the walk.
uint8_t* LocateReplyData(uint8_t* area, int32_t count, uint32_t areaSize, int32_t* validRecords,
                         int32_t wanted = -1, ReplyRecord* wantedRecord = nullptr);

// The record in which a command's reply data comes back to the caller: 0 for command 2005, 2
// for 3022, -1 for every other command.
int32_t ReplyDataRecord(int32_t nCmdID);

enum class ReplyCopy
{
    None,       // nothing to copy: another command, no buffer of the caller's, no reply data
    Copied,     // the reply data is at the start of the caller's buffer
    Cleared,    // more reply data than the buffer holds: the buffer is cleared instead
    Malformed,  // the reply lies partly outside the area: the buffer is cleared
};

// The copy-back of an Invoke reply: the data of reply record ReplyDataRecord(nCmdID) goes into
// the buffer that the caller's record of that index names (a blob record with nLen > 0 bytes at
// pData). area (areaSize bytes) holds replyCount records as the peer wrote them, and nothing of
// it is read outside the area. pParams holds the nParCount records that were packed; the
// caller's record is read once.
ReplyCopy CopyReplyData(uint8_t* area, uint32_t areaSize, int32_t replyCount, int32_t nCmdID,
                        const CmdParam* pParams, int32_t nParCount);

#endif
