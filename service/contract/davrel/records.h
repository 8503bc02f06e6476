// The inner layout of the simulated detector's records, which the proxy passes through as opaque
// bytes. The simulator, the demo and the tests all encode and decode records here, so the two
// ends cannot drift apart.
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
// Flat image (ReadDefectMap with Format 1, in the Pixels buffer on its way in):
//                            0 nDim1  4 nDim2  8 nDim1 x nDim2 16-bit pixels, rows of nDim1.
//   A pixel of 0 (dead) or 0xFFFF (hot) is a defect. The reply replaces the image with the
//   defects' (x, y) pairs of 32-bit integers in row order.
#ifndef DAVREL_RECORDS_H
#define DAVREL_RECORDS_H

#include "detproxy/detproxy.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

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

// ReadDefectMap's Format record: where the defects come from.
enum DefectFormat : int32_t
{
    kStoredDefects = 0,
    kFlatImageDefects = 1,
};
constexpr size_t kFlatImageHeaderBytes = 8;

constexpr size_t kTextUnits = 254;
constexpr size_t kBlockDataBytes = 644;

/// What an AttrValue record (or a value parameter) holds: one of three kinds.
struct Value
{
    ValueType type = kInteger;  ///< which of the fields below holds the value
    int32_t integer = 0;        ///< the value of a kInteger
    double real = 0;            ///< the value of a kReal
    std::wstring text;          ///< the value of a kText

    static Value Integer(int32_t v);          ///< an integer value
    static Value Real(double v);              ///< a real value
    static Value Text(const std::wstring& v); ///< a text value
    bool operator==(const Value& other) const; ///< same kind and same value
};

/// What an AttrInfo record says.
struct Attribute
{
    int32_t id = 0;              ///< the attribute's identifier
    ValueType type = kInteger;   ///< the kind of its value
    Access access = kReadOnly;   ///< whether SetAttr may write it
    int32_t minimum = 0;         ///< the least value a number may take
    int32_t maximum = 0;         ///< the greatest value a number may take
    std::wstring name;           ///< its name
    std::wstring description;    ///< what it is
    std::wstring unit;           ///< the unit of its value; empty for none
};

/// What a CmdParamInfo record says of one parameter of a command.
struct Parameter
{
    int32_t recordType = kValueRecord;  ///< kValueRecord, or PARAM_BLOB for data at pData
    Direction direction = kIn;          ///< whether the client gives it or the reply fills it
    std::wstring name;                  ///< its name
    std::wstring description;           ///< what it is
};

/// What a CommandInfo record says, with the command's parameters (GetCmdParamInfo).
struct Command
{
    int32_t id = 0;                  ///< the command's identifier, for Invoke
    std::wstring name;               ///< its name
    std::vector<Parameter> params;   ///< its parameters, in the order Invoke takes them
};

/// A BlockData record for SendBlock.
struct Block
{
    int32_t type = 0;            ///< what the block is
    std::vector<uint8_t> data;   ///< at most kBlockDataBytes
};

AttrValue EncodeValue(const Value& value);
Value DecodeValue(const uint8_t* record);
inline Value DecodeValue(const AttrValue& record) { return DecodeValue(record.bytes); }

AttrInfo EncodeAttribute(const Attribute& attribute);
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

// Text as command replies carry it (ReadCalibration): UTF-16 code units and a closing NUL.
std::vector<uint8_t> EncodeText(const std::wstring& text);

std::wstring ValueText(const Value& value);

}  // namespace model

#endif
