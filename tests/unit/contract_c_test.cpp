// The C view of the contract against the C++ one: what davrel/records.cpp encodes, the inline C
// functions decode to the same fields, and what they encode, it decodes; the C identifiers are
// the C++ ones.
#include "davrel/acquisition.h"
#include "davrel/contract_c.h"
#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Units(const uint16_t* text)
{
    std::wstring s;
    while (*text)
        s += wchar_t(*text++);
    return s;
}

// The same numbers on both sides (compared as integers: the enums differ).
constexpr bool Same(int64_t c, int64_t cpp) { return c == cpp; }
static_assert(Same(DAVREL_ATTR_EXPOSURE_MS, model::ATTR_EXPOSURE_MS) &&
              Same(DAVREL_ATTR_BLOCK_CHECKSUM, model::ATTR_BLOCK_CHECKSUM) &&
              Same(DAVREL_CMD_START_ACQUISITION, model::CMD_START_ACQUISITION) &&
              Same(DAVREL_CMD_STOP_ACQUISITION, model::CMD_STOP_ACQUISITION) &&
              Same(DAVREL_CMD_READ_DEFECT_MAP, model::CMD_READ_DEFECT_MAP) &&
              Same(DAVREL_EVENT_ACQUISITION_ENDED, model::EVENT_ACQUISITION_ENDED) &&
              Same(DAVREL_RESULT_ALREADY_STREAMING, model::RESULT_ALREADY_STREAMING) &&
              Same(DAVREL_RESULT_UNKNOWN_ATTRIBUTE, model::RESULT_UNKNOWN_ATTRIBUTE) &&
              Same(DAVREL_TEXT, model::kText) &&
              Same(DAVREL_READ_WRITE, model::kReadWrite) &&
              Same(DAVREL_OUT, model::kOut) &&
              Same(DAVREL_VALUE_RECORD, model::kValueRecord) &&
              Same(DAVREL_TEXT_UNITS, model::kTextUnits) &&
              Same(DAVREL_BLOCK_BYTES, model::kBlockDataBytes));

TEST(ContractC, ValuesDecodeAsTheModelEncodesThemAndBack)
{
    const std::wstring longText(400, L'x');  // cut to the field, NUL kept
    const model::Value cases[] = {model::Value::Integer(-42), model::Value::Real(2.75),
                                  model::Value::Text(L"Gain"), model::Value::Text(longText)};
    for (const model::Value& v : cases) {
        const AttrValue record = model::EncodeValue(v);
        DavrelValue c;
        DavrelDecodeValue(&record, &c);
        const model::Value back = model::DecodeValue(record);
        EXPECT_EQ(c.type, back.type);
        EXPECT_EQ(c.integer, back.integer);
        EXPECT_EQ(c.real, back.real);
        EXPECT_EQ(Units(c.text), back.text);
    }
    EXPECT_EQ(model::DecodeValue(DavrelIntegerValue(250)), model::Value::Integer(250));
    EXPECT_EQ(model::DecodeValue(DavrelRealValue(-0.5)), model::Value::Real(-0.5));
}

TEST(ContractC, DescriptionsDecodeAsTheModelEncodesThem)
{
    model::Attribute a;
    a.id = 5010;
    a.type = model::kReal;
    a.access = model::kReadWrite;
    a.minimum = -3;
    a.maximum = 10000;
    a.name = L"ExposureTime";
    a.description = std::wstring(300, L'd');
    a.unit = L"ms";
    const AttrInfo info = model::EncodeAttribute(a);
    DavrelAttribute ca;
    DavrelDecodeAttribute(&info, &ca);
    const model::Attribute back = model::DecodeAttribute(info);
    EXPECT_EQ(ca.id, 5010);
    EXPECT_EQ(ca.type, DAVREL_REAL);
    EXPECT_EQ(ca.access, DAVREL_READ_WRITE);
    EXPECT_EQ(ca.minimum, -3);
    EXPECT_EQ(ca.maximum, 10000);
    EXPECT_EQ(Units(ca.name), back.name);
    EXPECT_EQ(Units(ca.description), back.description);
    EXPECT_EQ(Units(ca.unit), back.unit);

    model::Command c;
    c.id = 3022;
    c.name = L"ReadDefectMap";
    c.params.resize(3);
    const CommandInfo command = model::EncodeCommand(c);
    DavrelCommand cc;
    DavrelDecodeCommand(&command, &cc);
    int32_t count = 0;
    const model::Command commandBack = model::DecodeCommand(command.bytes, &count);
    EXPECT_EQ(cc.id, commandBack.id);
    EXPECT_EQ(cc.paramCount, count);
    EXPECT_EQ(cc.paramCount, 3);
    EXPECT_EQ(Units(cc.name), commandBack.name);

    model::Parameter p;
    p.recordType = PARAM_BLOB;
    p.direction = model::kOut;
    p.name = L"Pixels";
    p.description = L"the defects' (x, y) pairs";
    const CmdParamInfo param = model::EncodeParameter(2, p);
    DavrelParameter cp;
    DavrelDecodeParameter(&param, &cp);
    EXPECT_EQ(cp.index, 2);
    EXPECT_EQ(cp.recordType, PARAM_BLOB);
    EXPECT_EQ(cp.direction, DAVREL_OUT);
    EXPECT_EQ(Units(cp.name), p.name);
    EXPECT_EQ(Units(cp.description), p.description);
}

TEST(ContractC, RecordsAreTheModelsOwn)
{
    for (const int32_t v : {0, 7, -1, 2147483647}) {
        const CmdParam c = DavrelValueParam(v);
        EXPECT_EQ(model::ParamValue(c), v);
        const CmdParam m = model::ValueParam(v);
        EXPECT_EQ(DavrelParamValue(&m), v);
        EXPECT_EQ(c.nType, m.nType);
    }
    uint8_t data[4] = {1, 2, 3, 4};
    const CmdParam blob = DavrelBlobParam(data, 4);
    EXPECT_EQ(blob.nType, PARAM_BLOB);
    EXPECT_EQ(blob.nLen, 4);
    EXPECT_EQ(blob.pData, data);

    // A block cut at its room, as the model cuts an announced length.
    const std::string big(700, 'b');
    for (const int32_t length : {0, 3, 644, 700}) {
        const BlockData b = DavrelBlock(9, big.data(), length);
        const model::Block back = model::DecodeBlock(b.bytes);
        EXPECT_EQ(back.type, 9);
        EXPECT_EQ(back.data.size(), size_t(length > 644 ? 644 : length));
    }
}

}  // namespace
