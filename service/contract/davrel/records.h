/**
 * @file
 * The inner layout of the simulated detector's records, which the proxy passes through as opaque
 * bytes. The simulator, the demo and the tests all encode and decode records here, so the two
 * ends cannot drift apart.
 *
 * Text fields hold UTF-16 code units, NUL-terminated (truncated to leave room for the NUL).
 * All integers are 32-bit little-endian; a real value is an IEEE double in 8 bytes.
 *
 * AttrValue (524 bytes):     0 value type (ValueType)   4 integer value
 *                            8 real value (8 bytes)    16 text, 254 units
 *   The offline answer of the proxy (the first two words 0) reads as the integer 0.
 * AttrInfo (932 bytes):      0 identifier  4 value type  8 access  12 minimum  16 maximum
 *                           20 name, 64 units  148 description, 256 units  660 unit, 16 units
 *                          692 reserved (zero)
 *   minimum and maximum bound integer values; for real values they bound the whole part.
 * CommandInfo (132 bytes):   0 identifier  4 parameter count  8 name, 62 units
 * CmdParamInfo (408 bytes):  0 index  4 record type (PARAM_BLOB or kValueRecord)  8 direction
 *                           12 reserved  16 name, 32 units  80 description, 164 units
 * BlockData (652 bytes):     0 block type  4 data length (0..644)  8 data, 644 bytes
 * CmdParam content of a value record: a 32-bit integer at the start of the content.
 * Flat image (ReadDefectMap with Format 1, in the Pixels buffer on its way in):
 *                            0 nDim1  4 nDim2  8 nDim1 x nDim2 16-bit pixels, rows of nDim1.
 *   A pixel of 0 (dead) or 0xFFFF (hot) is a defect. The reply replaces the image with the
 *   defects' (x, y) pairs of 32-bit integers in row order.
 */
#ifndef DAVREL_RECORDS_H
#define DAVREL_RECORDS_H

#include "detproxy/detproxy.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

/// An attribute value's type.
enum ValueType : int32_t
{
    kInteger = 0,  ///< A 32-bit integer.
    kReal = 1,     ///< An IEEE double.
    kText = 2,     ///< UTF-16 text.
};

/// Whether an attribute can be written.
enum Access : int32_t
{
    kReadOnly = 0,   ///< Read only.
    kReadWrite = 1,  ///< Read and written.
};

/// Which way a command parameter's data goes.
enum Direction : int32_t
{
    kIn = 0,   ///< From the client to the service.
    kOut = 1,  ///< From the service back to the client.
};

/// CmdParamInfo record type of a self-contained parameter.
constexpr int32_t kValueRecord = 0;

/// ReadDefectMap's Format record: where the defects come from.
enum DefectFormat : int32_t
{
    kStoredDefects = 0,     ///< The detector's stored map.
    kFlatImageDefects = 1,  ///< The defects of a flat image sent with the command.
};
/// Bytes before the pixels of a flat image (nDim1, nDim2).
constexpr size_t kFlatImageHeaderBytes = 8;

/// UTF-16 units of a value's text, its NUL included.
constexpr size_t kTextUnits = 254;
/// Most data bytes of a BlockData.
constexpr size_t kBlockDataBytes = 644;

/// What an AttrValue record says.
struct Value
{
    ValueType type = kInteger;  ///< Which of the fields below holds the value.
    int32_t integer = 0;        ///< An integer value.
    double real = 0;            ///< A real value.
    std::wstring text;          ///< A text value.

    /// An integer value.
    static Value Integer(int32_t v);
    /// A real value.
    static Value Real(double v);
    /// A text value.
    static Value Text(const std::wstring& v);
    /// The same type and the same value of that type.
    bool operator==(const Value& other) const;
};

/// What an AttrInfo record says.
struct Attribute
{
    int32_t id = 0;             ///< The attribute's identifier.
    ValueType type = kInteger;  ///< Its value type.
    Access access = kReadOnly;  ///< Whether it can be written.
    int32_t minimum = 0;        ///< Bound of integer values (of a real's whole part).
    int32_t maximum = 0;        ///< Bound of integer values (of a real's whole part).
    std::wstring name;          ///< Its name.
    std::wstring description;   ///< What it is.
    std::wstring unit;          ///< Its unit, or empty.
};

/// What a CmdParamInfo record says of one parameter.
struct Parameter
{
    int32_t recordType = kValueRecord;  ///< PARAM_BLOB or kValueRecord.
    Direction direction = kIn;          ///< Which way its data goes.
    std::wstring name;                  ///< Its name.
    std::wstring description;           ///< What it is.
};

/// A command: what its CommandInfo record says, and its parameters.
struct Command
{
    int32_t id = 0;                  ///< The command's identifier.
    std::wstring name;               ///< Its name.
    std::vector<Parameter> params;   ///< Its parameters, in record order.
};

/// What a BlockData record says.
struct Block
{
    int32_t type = 0;           ///< The block's type.
    std::vector<uint8_t> data;  ///< At most kBlockDataBytes.
};

/// The AttrValue record of a value.
AttrValue EncodeValue(const Value& value);
/// The value of an AttrValue record's bytes.
Value DecodeValue(const uint8_t* record);
/// The value of an AttrValue record.
inline Value DecodeValue(const AttrValue& record) { return DecodeValue(record.bytes); }

/// The AttrInfo record of an attribute.
AttrInfo EncodeAttribute(const Attribute& attribute);
/// The attribute of an AttrInfo record's bytes.
Attribute DecodeAttribute(const uint8_t* record);
/// The attribute of an AttrInfo record.
inline Attribute DecodeAttribute(const AttrInfo& record) { return DecodeAttribute(record.bytes); }

/// The CommandInfo record of a command (its parameter count from params).
CommandInfo EncodeCommand(const Command& command);
/// The parameter list comes from CmdParamInfo records; here only its size is known.
Command DecodeCommand(const uint8_t* record, int32_t* paramCount);

/// The CmdParamInfo record of a command's parameter at index.
CmdParamInfo EncodeParameter(int32_t index, const Parameter& parameter);
/// The parameter of a CmdParamInfo record's bytes, and its index.
Parameter DecodeParameter(const uint8_t* record, int32_t* index);

/// The BlockData record of a block (its data cut at kBlockDataBytes).
BlockData EncodeBlock(const Block& block);
/// The data length is bounded by the record; a larger announced length is cut.
Block DecodeBlock(const uint8_t* record);
/// The byte sum of a block's data, as the simulator's BlockChecksum attribute shows it.
int32_t BlockChecksum(const Block& block);

/// A self-contained parameter record holding one integer, and its value.
CmdParam ValueParam(int32_t value);
/// The integer of a value record.
int32_t ParamValue(const CmdParam& record);
/// A blob parameter record for a buffer of the caller's.
CmdParam BlobParam(void* data, int32_t length);

/// Text as command replies carry it (ReadCalibration): UTF-16 code units and a closing NUL.
std::vector<uint8_t> EncodeText(const std::wstring& text);

/// A value as text, for people to read.
std::wstring ValueText(const Value& value);

}  // namespace model

#endif
