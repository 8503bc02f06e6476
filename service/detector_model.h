// The simulated detector's model: what its attributes and commands are, and the inner layout of
// the records the proxy passes through as opaque bytes. The simulator, the demo and the tests
// all encode and decode records here, so the two ends cannot drift apart.
//
// Text fields hold UTF-16 code units, NUL-terminated (truncated to leave room for the NUL).
// All integers are 32-bit little-endian; a real value is an IEEE double in 8 bytes.
//
// AttrValue (524 bytes):     0 value type (ValueType)   4 integer value
//                            8 real value (8 bytes)    16 text, 254 units
//   The offline answer of the proxy (the first two words 0) reads as the integer 0.
// AttrInfo (932 bytes):      0 identifier  4 value type  8 access  12 minimum  16 maximum
//                           20 name, 64 units  148 description, 256 units  660 unit, 16 units
//                          692 reserved (zero)
//   minimum and maximum bound integer values; for real values they bound the whole part.
// CommandInfo (132 bytes):   0 identifier  4 parameter count  8 name, 62 units
// CmdParamInfo (408 bytes):  0 index  4 record type (PARAM_BLOB or kValueRecord)  8 direction
//                           12 reserved  16 name, 32 units  80 description, 164 units
// BlockData (652 bytes):     0 block type  4 data length (0..644)  8 data, 644 bytes
// CmdParam content of a value record: a 32-bit integer at the start of the content.
#ifndef DAVREL_DETECTOR_MODEL_H
#define DAVREL_DETECTOR_MODEL_H

#include "detproxy/detproxy.h"

#include <cstdint>
#include <string>
#include <vector>

namespace model {

// Results of the service's own, 101 and up: never one of the proxy's codes, so that a client
// can tell whether the proxy or the service refused.
enum : int32_t
{
    RESULT_UNKNOWN_ATTRIBUTE = 101,
    RESULT_READ_ONLY = 102,
    RESULT_WRONG_TYPE = 103,
    RESULT_OUT_OF_RANGE = 104,
    RESULT_UNKNOWN_COMMAND = 105,
    RESULT_BAD_PARAMETERS = 106,
    RESULT_ALREADY_STREAMING = 107,
};

// The codes the proxy itself returns, success apart.
constexpr bool IsProxyResult(int32_t result)
{
    switch (result) {
    case ERR_NO_REPLY:
    case ERR_ALREADY_EXISTS:
    case ERR_BUSY:
    case ERR_NOT_CONNECTED:
    case ERR_UNAVAILABLE:
    case ERR_START_TIMEOUT:
    case ERR_SHARED_MEMORY:
    case ERR_INVALID_PARAM:
    case ERR_PARAMS_TOO_LARGE:
        return true;
    default:
        return false;
    }
}
static_assert(!IsProxyResult(RESULT_UNKNOWN_ATTRIBUTE) && !IsProxyResult(RESULT_READ_ONLY) &&
              !IsProxyResult(RESULT_WRONG_TYPE) && !IsProxyResult(RESULT_OUT_OF_RANGE) &&
              !IsProxyResult(RESULT_UNKNOWN_COMMAND) && !IsProxyResult(RESULT_BAD_PARAMETERS) &&
              !IsProxyResult(RESULT_ALREADY_STREAMING));

enum ValueType : int32_t
{
    kInteger = 0,
    kReal = 1,
    kText = 2,
};

enum Access : int32_t
{
    kReadOnly = 0,
    kReadWrite = 1,
};

enum Direction : int32_t
{
    kIn = 0,
    kOut = 1,
};

// CmdParamInfo record type of a self-contained parameter.
constexpr int32_t kValueRecord = 0;

// Attributes.
enum : int32_t
{
    ATTR_MODEL = 5001,
    ATTR_STATE = 5002,          // 0 offline (the proxy answers this itself), 1 ready
    ATTR_LAST_ERROR = 5003,     // the last non-zero result the service returned; 0 offline
    ATTR_SERIAL = 5004,
    ATTR_EXPOSURE_MS = 5010,
    ATTR_GAIN = 5011,
    ATTR_BINNING = 5012,
    ATTR_TEMPERATURE = 5013,
    ATTR_TRIGGER_COUNT = 5020,  // Signal requests seen
    ATTR_BLOCK_COUNT = 5021,    // SendBlock requests seen
    ATTR_BLOCK_CHECKSUM = 5022, // byte sum of the last block's data
};

// Commands.
enum : int32_t
{
    CMD_RESET = 2001,             // attributes back to their defaults, counters cleared
    CMD_READ_CALIBRATION = 2005,  // reply data in record 0: the calibration summary as text
    CMD_READ_DEFECT_MAP = 3022,   // reply data in record 2: defect pixels, (x, y) pairs
    CMD_START_ACQUISITION = 4001,
    CMD_STOP_ACQUISITION = 4002,
};

constexpr size_t kTextUnits = 254;
constexpr size_t kBlockDataBytes = 644;

struct Value
{
    ValueType type = kInteger;
    int32_t integer = 0;
    double real = 0;
    std::wstring text;

    static Value Integer(int32_t v);
    static Value Real(double v);
    static Value Text(const std::wstring& v);
    bool operator==(const Value& other) const;
};

struct Attribute
{
    int32_t id = 0;
    ValueType type = kInteger;
    Access access = kReadOnly;
    int32_t minimum = 0;
    int32_t maximum = 0;
    std::wstring name;
    std::wstring description;
    std::wstring unit;
    Value initial;
};

struct Parameter
{
    int32_t recordType = kValueRecord;
    Direction direction = kIn;
    std::wstring name;
    std::wstring description;
};

struct Command
{
    int32_t id = 0;
    std::wstring name;
    std::vector<Parameter> params;
};

struct Block
{
    int32_t type = 0;
    std::vector<uint8_t> data;  // at most kBlockDataBytes
};

struct DefectPixel
{
    int32_t x = 0;
    int32_t y = 0;
};

const std::vector<Attribute>& Attributes();
const Attribute* FindAttribute(int32_t id);
const std::vector<Command>& Commands();
const Command* FindCommand(int32_t id);
// The index of the record that carries a command's reply data, or -1.
int32_t ReplyRecord(int32_t cmdId);

AttrValue EncodeValue(const Value& value);
Value DecodeValue(const uint8_t* record);
inline Value DecodeValue(const AttrValue& record) { return DecodeValue(record.bytes); }

AttrInfo EncodeAttribute(const Attribute& attribute);
// The initial value is not part of the record.
Attribute DecodeAttribute(const uint8_t* record);
inline Attribute DecodeAttribute(const AttrInfo& record) { return DecodeAttribute(record.bytes); }

CommandInfo EncodeCommand(const Command& command);
// The parameter list comes from CmdParamInfo records; here only its size is known.
Command DecodeCommand(const uint8_t* record, int32_t* paramCount);

CmdParamInfo EncodeParameter(int32_t index, const Parameter& parameter);
Parameter DecodeParameter(const uint8_t* record, int32_t* index);

BlockData EncodeBlock(const Block& block);
// The data length is bounded by the record; a larger announced length is cut.
Block DecodeBlock(const uint8_t* record);
int32_t BlockChecksum(const Block& block);

// A self-contained parameter record holding one integer, and its value.
CmdParam ValueParam(int32_t value);
int32_t ParamValue(const CmdParam& record);
// A blob parameter record for a buffer of the caller's.
CmdParam BlobParam(void* data, int32_t length);

// The reply data of the commands that have some. length < 0: the natural reply; otherwise
// exactly length bytes of a pattern that starts the same way, for tests of the size limits.
std::vector<uint8_t> ReplyData(int32_t cmdId, int64_t length = -1);
std::wstring CalibrationText();
std::vector<DefectPixel> DefectPixels();
std::vector<DefectPixel> DecodeDefectPixels(const uint8_t* data, size_t bytes);

std::wstring ValueText(const Value& value);

}  // namespace model

#endif
