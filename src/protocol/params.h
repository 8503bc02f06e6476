// Serialising Invoke parameter records and their out-of-line data into the parameter area, and
// finding reply data in it again. The area layout: the records, whole, then the data of every
// blob record in record order, with no gaps.
#ifndef DETPROXY_PROTOCOL_PARAMS_H
#define DETPROXY_PROTOCOL_PARAMS_H

#include "detproxy/detproxy.h"

#include <cstdint>

// Bytes the records and their blob data take in the area; no overflow for any count.
uint64_t PackedSize(const CmdParam* records, int32_t count);

// A blob record that cannot be packed: negative nLen, or data announced at a null pointer.
// Returns the index of the first such record, or -1.
int32_t FindInvalidBlob(const CmdParam* records, int32_t count);

// Writes the records and their data into area (areaSize bytes). 0, or ERR_PARAMS_TOO_LARGE with
// nothing written. The copies' pData point at their data in the area.
int32_t PackParams(const CmdParam* records, int32_t count, uint8_t* area, uint32_t areaSize);

// Sets pData of the reply's blob records to their data in the area and returns the address of
// record 0. The reply comes from the peer: records and data that would lie outside the area are
// not touched. *validRecords receives how many leading records were laid out inside the area.
uint8_t* LocateReplyData(uint8_t* area, int32_t count, uint32_t areaSize, int32_t* validRecords);

#endif
