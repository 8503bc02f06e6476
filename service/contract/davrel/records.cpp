#include "davrel/records.h"

#include <cstdio>
#include <cstring>

namespace model {

namespace {

// Byte offsets inside the records, as the header's table gives them.
namespace value_at {
constexpr size_t kType = 0, kInteger = 4, kReal = 8, kText = 16;
}
namespace info_at {
constexpr size_t kId = 0, kType = 4, kAccess = 8, kMin = 12, kMax = 16, kName = 20,
                 kDescription = 148, kUnit = 660, kEnd = 692;
constexpr size_t kNameUnits = 64, kDescriptionUnits = 256, kUnitUnits = 16;
}
namespace command_at {
constexpr size_t kId = 0, kParamCount = 4, kName = 8;
constexpr size_t kNameUnits = 62;
}
namespace param_at {
constexpr size_t kIndex = 0, kType = 4, kDirection = 8, kName = 16, kDescription = 80;
constexpr size_t kNameUnits = 32, kDescriptionUnits = 164;
}
namespace block_at {
constexpr size_t kType = 0, kLength = 4, kData = 8;
}

static_assert(value_at::kText + 2 * kTextUnits == ATTR_VALUE_SIZE);
static_assert(info_at::kName + 2 * info_at::kNameUnits == info_at::kDescription);
static_assert(info_at::kDescription + 2 * info_at::kDescriptionUnits == info_at::kUnit);
static_assert(info_at::kUnit + 2 * info_at::kUnitUnits == info_at::kEnd);
static_assert(info_at::kEnd <= ATTR_INFO_SIZE);
static_assert(command_at::kName + 2 * command_at::kNameUnits == COMMAND_INFO_SIZE);
static_assert(param_at::kName + 2 * param_at::kNameUnits == param_at::kDescription);
static_assert(param_at::kDescription + 2 * param_at::kDescriptionUnits == CMD_PARAM_INFO_SIZE);
static_assert(block_at::kData + kBlockDataBytes == BLOCK_DATA_SIZE);

void PutInt(uint8_t* record, size_t at, int32_t v)
{
    std::memcpy(record + at, &v, sizeof(v));
}

int32_t GetInt(const uint8_t* record, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, record + at, sizeof(v));
    return v;
}

void PutText(uint8_t* record, size_t at, size_t units, const std::wstring& text)
{
    std::memset(record + at, 0, 2 * units);
    for (size_t i = 0; i < text.size() && i + 1 < units; ++i) {
        const uint16_t u = static_cast<uint16_t>(text[i]);
        std::memcpy(record + at + 2 * i, &u, 2);
    }
}

// Stops at the NUL or at the end of the field, whichever comes first: a record from the peer
// need not be terminated.
std::wstring GetText(const uint8_t* record, size_t at, size_t units)
{
    std::wstring text;
    for (size_t i = 0; i < units; ++i) {
        uint16_t u = 0;
        std::memcpy(&u, record + at + 2 * i, 2);
        if (u == 0)
            break;
        text.push_back(static_cast<wchar_t>(u));
    }
    return text;
}

}  // namespace

Value Value::Integer(int32_t v)
{
    Value value;
    value.type = kInteger;
    value.integer = v;
    return value;
}

Value Value::Real(double v)
{
    Value value;
    value.type = kReal;
    value.real = v;
    return value;
}

Value Value::Text(const std::wstring& v)
{
    Value value;
    value.type = kText;
    value.text = v.substr(0, kTextUnits - 1);
    return value;
}

bool Value::operator==(const Value& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case kInteger: return integer == other.integer;
    case kReal: return real == other.real;
    case kText: return text == other.text;
    }
    return false;
}

AttrValue EncodeValue(const Value& value)
{
    AttrValue r{};
    PutInt(r.bytes, value_at::kType, value.type);
    PutInt(r.bytes, value_at::kInteger, value.integer);
    std::memcpy(r.bytes + value_at::kReal, &value.real, sizeof(value.real));
    PutText(r.bytes, value_at::kText, kTextUnits, value.text);
    return r;
}

Value DecodeValue(const uint8_t* record)
{
    Value v;
    v.type = static_cast<ValueType>(GetInt(record, value_at::kType));
    v.integer = GetInt(record, value_at::kInteger);
    std::memcpy(&v.real, record + value_at::kReal, sizeof(v.real));
    v.text = GetText(record, value_at::kText, kTextUnits);
    return v;
}

AttrInfo EncodeAttribute(const Attribute& a)
{
    AttrInfo r{};
    PutInt(r.bytes, info_at::kId, a.id);
    PutInt(r.bytes, info_at::kType, a.type);
    PutInt(r.bytes, info_at::kAccess, a.access);
    PutInt(r.bytes, info_at::kMin, a.minimum);
    PutInt(r.bytes, info_at::kMax, a.maximum);
    PutText(r.bytes, info_at::kName, info_at::kNameUnits, a.name);
    PutText(r.bytes, info_at::kDescription, info_at::kDescriptionUnits, a.description);
    PutText(r.bytes, info_at::kUnit, info_at::kUnitUnits, a.unit);
    return r;
}

Attribute DecodeAttribute(const uint8_t* record)
{
    Attribute a;
    a.id = GetInt(record, info_at::kId);
    a.type = static_cast<ValueType>(GetInt(record, info_at::kType));
    a.access = static_cast<Access>(GetInt(record, info_at::kAccess));
    a.minimum = GetInt(record, info_at::kMin);
    a.maximum = GetInt(record, info_at::kMax);
    a.name = GetText(record, info_at::kName, info_at::kNameUnits);
    a.description = GetText(record, info_at::kDescription, info_at::kDescriptionUnits);
    a.unit = GetText(record, info_at::kUnit, info_at::kUnitUnits);
    return a;
}

CommandInfo EncodeCommand(const Command& c)
{
    CommandInfo r{};
    PutInt(r.bytes, command_at::kId, c.id);
    PutInt(r.bytes, command_at::kParamCount, static_cast<int32_t>(c.params.size()));
    PutText(r.bytes, command_at::kName, command_at::kNameUnits, c.name);
    return r;
}

Command DecodeCommand(const uint8_t* record, int32_t* paramCount)
{
    Command c;
    c.id = GetInt(record, command_at::kId);
    c.name = GetText(record, command_at::kName, command_at::kNameUnits);
    if (paramCount)
        *paramCount = GetInt(record, command_at::kParamCount);
    return c;
}

CmdParamInfo EncodeParameter(int32_t index, const Parameter& p)
{
    CmdParamInfo r{};
    PutInt(r.bytes, param_at::kIndex, index);
    PutInt(r.bytes, param_at::kType, p.recordType);
    PutInt(r.bytes, param_at::kDirection, p.direction);
    PutText(r.bytes, param_at::kName, param_at::kNameUnits, p.name);
    PutText(r.bytes, param_at::kDescription, param_at::kDescriptionUnits, p.description);
    return r;
}

Parameter DecodeParameter(const uint8_t* record, int32_t* index)
{
    Parameter p;
    if (index)
        *index = GetInt(record, param_at::kIndex);
    p.recordType = GetInt(record, param_at::kType);
    p.direction = static_cast<Direction>(GetInt(record, param_at::kDirection));
    p.name = GetText(record, param_at::kName, param_at::kNameUnits);
    p.description = GetText(record, param_at::kDescription, param_at::kDescriptionUnits);
    return p;
}

BlockData EncodeBlock(const Block& block)
{
    BlockData r{};
    const size_t n = block.data.size() < kBlockDataBytes ? block.data.size() : kBlockDataBytes;
    PutInt(r.bytes, block_at::kType, block.type);
    PutInt(r.bytes, block_at::kLength, static_cast<int32_t>(n));
    if (n)
        std::memcpy(r.bytes + block_at::kData, block.data.data(), n);
    return r;
}

Block DecodeBlock(const uint8_t* record)
{
    Block b;
    b.type = GetInt(record, block_at::kType);
    int32_t n = GetInt(record, block_at::kLength);
    if (n < 0)
        n = 0;
    if (size_t(n) > kBlockDataBytes)
        n = static_cast<int32_t>(kBlockDataBytes);
    b.data.assign(record + block_at::kData, record + block_at::kData + n);
    return b;
}

int32_t BlockChecksum(const Block& block)
{
    uint32_t sum = 0;
    for (uint8_t byte : block.data)
        sum += byte;
    return static_cast<int32_t>(sum);
}

CmdParam ValueParam(int32_t value)
{
    CmdParam p{};
    p.nType = kValueRecord;
    std::memcpy(p.content, &value, sizeof(value));
    return p;
}

int32_t ParamValue(const CmdParam& record)
{
    int32_t v = 0;
    std::memcpy(&v, record.content, sizeof(v));
    return v;
}

CmdParam BlobParam(void* data, int32_t length)
{
    CmdParam p{};
    p.nType = PARAM_BLOB;
    p.nLen = length;
    p.pData = data;
    return p;
}

std::vector<uint8_t> EncodeText(const std::wstring& text)
{
    std::vector<uint8_t> bytes(2 * (text.size() + 1));
    PutText(bytes.data(), 0, text.size() + 1, text);
    return bytes;
}

std::wstring ValueText(const Value& value)
{
    switch (value.type) {
    case kInteger: return std::to_wstring(value.integer);
    case kReal: {
        wchar_t buffer[64];
        std::swprintf(buffer, 64, L"%g", value.real);
        return buffer;
    }
    case kText: return L"\"" + value.text + L"\"";
    }
    return L"(type " + std::to_wstring(static_cast<int>(value.type)) + L")";
}

}  // namespace model
