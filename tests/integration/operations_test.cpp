// The IDetector operations against the simulated detector: the main paths, the results the
// service chooses, and a reply that comes late.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "detector/detector_model.h"
#include "log_lines.h"
#include "operation_table.h"
#include "operations_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

TEST_F(Operations, AttributesAreListedAndDescribedAsTheModelSays)
{
    IDetector* d = Connect();
    ASSERT_NE(d, nullptr);
    const std::vector<model::SimulatedAttribute>& table = model::Attributes();

    int32_t count = -1;
    ASSERT_EQ(d->GetAttrCount(&count), ERR_OK);
    ASSERT_EQ(count, int32_t(table.size()));

    std::vector<int32_t> ids(MAX_ATTR_IDS, -1);
    ASSERT_EQ(d->GetAttrIDList(ids.data(), MAX_ATTR_IDS), ERR_OK);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], i < table.size() ? table[i].id : 0) << i;

    for (const model::SimulatedAttribute& expected : table) {
        SCOPED_TRACE(expected.id);
        AttrInfo info;
        ASSERT_EQ(d->GetAttrInfo(expected.id, &info), ERR_OK);
        const model::Attribute got = model::DecodeAttribute(info);
        EXPECT_EQ(got.id, expected.id);
        EXPECT_EQ(got.type, expected.type);
        EXPECT_EQ(got.access, expected.access);
        EXPECT_EQ(got.minimum, expected.minimum);
        EXPECT_EQ(got.maximum, expected.maximum);
        EXPECT_EQ(got.name, expected.name);
        EXPECT_EQ(got.description, expected.description);
        EXPECT_EQ(got.unit, expected.unit);
        AttrValue value;
        ASSERT_EQ(d->GetAttr(expected.id, &value), ERR_OK);
        EXPECT_TRUE(model::DecodeValue(value) == expected.initial);
    }
}

TEST_F(Operations, ListCountsOfZeroOrLessCopyNothing)
{
    IDetector* d = Connect();
    ASSERT_NE(d, nullptr);
    for (int32_t wanted : {0, -1, INT_MIN}) {
        SCOPED_TRACE(wanted);
        Buffers b;
        EXPECT_EQ(d->GetAttrIDList(b.ids, wanted), ERR_OK);
        EXPECT_EQ(d->GetCommandInfoList(b.commands, wanted), ERR_OK);
        EXPECT_EQ(d->GetCmdParamInfo(model::CMD_READ_DEFECT_MAP, b.params, wanted), ERR_OK);
        EXPECT_TRUE(AllBytes(&b, sizeof(b), kUntouched));
    }
}

struct SetAttrCase
{
    const char* name;
    int32_t id;
    model::Value value;
    int32_t expected;  // and, when refused, the value stays as it was
};

TEST_F(Operations, SetAttrChangesWhatGetAttrReturns)
{
    IDetector* d = Connect();
    ASSERT_NE(d, nullptr);
    using model::Value;
    const SetAttrCase cases[] = {
        {"Exposure", model::ATTR_EXPOSURE_MS, Value::Integer(250), ERR_OK},
        {"ExposureAtItsMaximum", model::ATTR_EXPOSURE_MS, Value::Integer(10000), ERR_OK},
        {"Gain", model::ATTR_GAIN, Value::Real(4.25), ERR_OK},
        {"BinningOutOfRange", model::ATTR_BINNING, Value::Integer(5), model::RESULT_OUT_OF_RANGE},
        {"ExposureAsText", model::ATTR_EXPOSURE_MS, Value::Text(L"long"), model::RESULT_WRONG_TYPE},
        {"ReadOnlyModel", model::ATTR_MODEL, Value::Text(L"other"), model::RESULT_READ_ONLY},
        {"UnknownAttribute", 4999, Value::Integer(1), model::RESULT_UNKNOWN_ATTRIBUTE},
    };
    for (const SetAttrCase& c : cases) {
        SCOPED_TRACE(c.name);
        AttrValue before{};
        const int32_t readBefore = d->GetAttr(c.id, &before);
        const AttrValue sent = model::EncodeValue(c.value);
        EXPECT_EQ(d->SetAttr(c.id, &sent), c.expected);
        AttrValue after;
        std::memset(&after, kUntouched, sizeof(after));
        EXPECT_EQ(d->GetAttr(c.id, &after), readBefore);
        if (c.expected == ERR_OK) {
            EXPECT_TRUE(model::DecodeValue(after) == c.value);
        } else {
            EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
            AttrValue lastError;
            ASSERT_EQ(d->GetAttr(model::ATTR_LAST_ERROR, &lastError), ERR_OK);
            EXPECT_EQ(model::DecodeValue(lastError).integer, c.expected);
        }
    }
    // An unknown identifier reads as the service's own result, with a cleared record.
    AttrValue value;
    AttrInfo info;
    std::memset(&value, kUntouched, sizeof(value));
    std::memset(&info, kUntouched, sizeof(info));
    EXPECT_EQ(d->GetAttr(4999, &value), model::RESULT_UNKNOWN_ATTRIBUTE);
    EXPECT_EQ(d->GetAttrInfo(4999, &info), model::RESULT_UNKNOWN_ATTRIBUTE);
    EXPECT_TRUE(AllBytes(&value, sizeof(value), 0));
    EXPECT_TRUE(AllBytes(&info, sizeof(info), 0));

    // Reset restores the defaults.
    EXPECT_EQ(d->Invoke(model::CMD_RESET, nullptr, 0), ERR_OK);
    EXPECT_EQ(d->GetAttr(model::ATTR_EXPOSURE_MS, &value), ERR_OK);
    EXPECT_TRUE(model::DecodeValue(value) == model::FindAttribute(model::ATTR_EXPOSURE_MS)->initial);
}

TEST_F(Operations, CommandsAndTheirParametersAreListedAsTheModelSays)
{
    IDetector* d = Connect();
    ASSERT_NE(d, nullptr);
    const std::vector<model::Command>& table = model::Commands();

    int32_t count = -1;
    ASSERT_EQ(d->GetCommandCount(&count), ERR_OK);
    ASSERT_EQ(count, int32_t(table.size()));
    std::vector<CommandInfo> infos(MAX_COMMAND_INFOS);
    ASSERT_EQ(d->GetCommandInfoList(infos.data(), MAX_COMMAND_INFOS), ERR_OK);
    for (size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(i);
        if (i >= table.size()) {
            EXPECT_TRUE(AllBytes(&infos[i], sizeof(infos[i]), 0));
            continue;
        }
        int32_t paramCount = -1;
        const model::Command got = model::DecodeCommand(infos[i].bytes, &paramCount);
        EXPECT_EQ(got.id, table[i].id);
        EXPECT_EQ(got.name, table[i].name);
        EXPECT_EQ(paramCount, int32_t(table[i].params.size()));

        int32_t n = -1;
        ASSERT_EQ(d->GetCmdParamCount(got.id, &n), ERR_OK);
        EXPECT_EQ(n, paramCount);
        CmdParamInfo params[MAX_CMD_PARAM_INFOS];
        ASSERT_EQ(d->GetCmdParamInfo(got.id, params, MAX_CMD_PARAM_INFOS), ERR_OK);
        for (int32_t k = 0; k < MAX_CMD_PARAM_INFOS; ++k) {
            SCOPED_TRACE(k);
            if (k >= n) {
                EXPECT_TRUE(AllBytes(&params[k], sizeof(params[k]), 0));
                continue;
            }
            int32_t index = -1;
            const model::Parameter p = model::DecodeParameter(params[k].bytes, &index);
            const model::Parameter& expected = table[i].params[size_t(k)];
            EXPECT_EQ(index, k);
            EXPECT_EQ(p.recordType, expected.recordType);
            EXPECT_EQ(p.direction, expected.direction);
            EXPECT_EQ(p.name, expected.name);
            EXPECT_EQ(p.description, expected.description);
        }
    }
    int32_t n = -1;
    EXPECT_EQ(d->GetCmdParamCount(1234, &n), model::RESULT_UNKNOWN_COMMAND);
    EXPECT_EQ(n, 0);
}

TEST_F(Operations, SignalAndSendBlockReachTheService)
{
    IDetector* d = Connect();
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d->Signal(), ERR_OK);
    model::Block block;
    block.type = 3;
    for (int i = 0; i < 300; ++i)
        block.data.push_back(uint8_t(i * 7));
    const BlockData record = model::EncodeBlock(block);
    d->SendBlock(&record);
    d->SendBlock(nullptr);  // ignored

    const std::pair<int32_t, int32_t> expected[] = {
        {model::ATTR_TRIGGER_COUNT, 3},
        {model::ATTR_BLOCK_COUNT, 1},
        {model::ATTR_BLOCK_CHECKSUM, model::BlockChecksum(block)},
    };
    for (const auto& [id, integer] : expected) {
        SCOPED_TRACE(id);
        AttrValue value;
        ASSERT_EQ(d->GetAttr(id, &value), ERR_OK);
        EXPECT_EQ(model::DecodeValue(value).integer, integer);
    }
}

TEST_F(Operations, OfflineAttributesAreAnsweredByTheServiceWhileConnected)
{
    IDetector* d = Connect();
    ASSERT_NE(d, nullptr);
    AttrValue value;
    ASSERT_EQ(d->GetAttr(model::ATTR_STATE, &value), ERR_OK);
    EXPECT_EQ(model::DecodeValue(value).integer, 1);  // ready; offline it reads 0
}


TEST_F(Operations, ServiceResultsPassThroughWithTheOutputsCopied)
{
    std::string scenario;
    for (int i = 0; i < kMailboxCount; ++i)
        scenario += std::string(MailboxName(static_cast<Mailbox>(i))) + ".result = 77\n";
    IDetector* d = Connect(scenario);
    ASSERT_NE(d, nullptr);

    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        b.value = model::EncodeValue(model::Value::Integer(300));
        EXPECT_EQ(c.call(d, b), CallResult(c.box, kOverride));
    }
    // What the outputs hold, though every answer said 77.
    Buffers b;
    EXPECT_EQ(d->GetAttr(model::ATTR_EXPOSURE_MS, &b.value), kOverride);
    EXPECT_EQ(model::DecodeValue(b.value).integer, 300);  // the SetAttr above took effect
    EXPECT_EQ(d->GetAttrCount(&b.count), kOverride);
    EXPECT_EQ(b.count, int32_t(model::Attributes().size()));
    EXPECT_EQ(d->GetAttrIDList(b.ids, 2), kOverride);
    EXPECT_EQ(b.ids[1], model::Attributes()[1].id);
    EXPECT_EQ(d->GetAttrInfo(model::ATTR_GAIN, &b.info), kOverride);
    EXPECT_EQ(model::DecodeAttribute(b.info).name, L"Gain");
    EXPECT_EQ(d->GetCommandCount(&b.count), kOverride);
    EXPECT_EQ(b.count, int32_t(model::Commands().size()));
    EXPECT_EQ(d->GetCommandInfoList(b.commands, 2), kOverride);
    EXPECT_EQ(model::DecodeCommand(b.commands[1].bytes, nullptr).id, model::Commands()[1].id);
    EXPECT_EQ(d->GetCmdParamCount(model::CMD_READ_DEFECT_MAP, &b.count), kOverride);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(d->GetCmdParamInfo(model::CMD_READ_DEFECT_MAP, b.params, 3), kOverride);
    EXPECT_EQ(model::DecodeParameter(b.params[2].bytes, nullptr).name, L"Pixels");
}

TEST_F(Operations, AChosenResultThatIsOneOfTheProxysCodesIsRefused)
{
    // Answered by the service, such a code would read as the proxy's own refusal.
    const int32_t proxyCodes[] = {ERR_NO_REPLY,      ERR_ALREADY_EXISTS, ERR_BUSY,
                                  ERR_NOT_CONNECTED, ERR_UNAVAILABLE,    ERR_START_TIMEOUT,
                                  ERR_SHARED_MEMORY, ERR_INVALID_PARAM,  ERR_PARAMS_TOO_LARGE};
    std::string scenario;
    std::vector<std::string> refusals;
    for (int i = 0; i < kMailboxCount; ++i) {
        const std::string setting = std::string(MailboxName(static_cast<Mailbox>(i))) +
                                    ".result = " + std::to_string(proxyCodes[i % 9]);
        scenario += setting + "\n";
        refusals.push_back(setting + " refused: one of the proxy's codes");
    }
    IDetector* d = Connect(scenario);
    ASSERT_NE(d, nullptr);

    ExpectEveryOperationAnswered(d);
    const Lines service = LogMessages(ServiceLog(m_dir));
    for (const std::string& line : refusals)
        EXPECT_TRUE(Contains(service, line)) << line;
}

TEST_F(Operations, ADelayedReplyIsAwaited)
{
    IDetector* d = Connect("GetAttrCount.delay_ms = 400\n");
    ASSERT_NE(d, nullptr);
    int32_t count = -1;
    Stopwatch watch;
    EXPECT_EQ(d->GetAttrCount(&count), ERR_OK);
    EXPECT_GE(watch.ElapsedMs(), 400u);
    EXPECT_EQ(count, int32_t(model::Attributes().size()));
}

}  // namespace
