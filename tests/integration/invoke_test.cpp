// Invoke: how the caller's records are packed into the parameter area, and how reply data
// comes back into them (from the simulated detector, with well-formed and malformed replies, and
// from a service the test plays).
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "detector/detector_model.h"
#include "endpoint/invoke_area.h"
#include "operation_table.h"
#include "operations_fixture.h"

#include "platform/time_text.h"
#include "protocol/region_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

enum class Expect
{
    Data,       // the reply data, the rest of the buffer as it was
    Zeroed,     // the whole buffer zero
    Untouched,  // the buffer as it was
};

struct CopyBackCase
{
    const char* name;
    std::string scenario;
    int32_t cmd;
    int32_t callerLen;
    int64_t replyLen;  // -1: the natural reply
    Expect expect;
    int32_t result;
    int32_t mapIndex = 0;
};

class InvokeCopyBack : public Operations, public ::testing::WithParamInterface<CopyBackCase> {};

TEST_P(InvokeCopyBack, ReplyDataReachesTheCallersRecord)
{
    const CopyBackCase& c = GetParam();
    IDetector* d = Connect(c.scenario);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> buffer(size_t(c.callerLen), kUntouched);
    std::vector<CmdParam> records;
    if (c.cmd == model::CMD_READ_DEFECT_MAP) {
        records = {model::ValueParam(c.mapIndex), model::ValueParam(0),
                   model::BlobParam(buffer.data(), c.callerLen)};
    } else {
        records = {model::BlobParam(buffer.data(), c.callerLen)};
    }
    const std::vector<CmdParam> before = records;

    EXPECT_EQ(d->Invoke(c.cmd, records.data(), int32_t(records.size())), c.result);

    EXPECT_EQ(std::memcmp(records.data(), before.data(), sizeof(CmdParam) * records.size()), 0)
        << "the caller's records changed";
    const std::vector<uint8_t> reply = model::ReplyData(c.cmd, c.replyLen);
    switch (c.expect) {
    case Expect::Data:
        ASSERT_LE(reply.size(), buffer.size());
        EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buffer.begin()));
        EXPECT_TRUE(AllBytes(buffer.data() + reply.size(), buffer.size() - reply.size(),
                             kUntouched));
        break;
    case Expect::Zeroed: EXPECT_TRUE(AllBytes(buffer.data(), buffer.size(), 0)); break;
    case Expect::Untouched: EXPECT_TRUE(AllBytes(buffer.data(), buffer.size(), kUntouched)); break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvokeCopyBack,
    ::testing::Values(
        CopyBackCase{"CalibrationNatural", "", 2005, 256, -1, Expect::Data, ERR_OK},
        CopyBackCase{"Calibration100Into256", "reply_2005_bytes = 100\n", 2005, 256, 100,
                     Expect::Data, ERR_OK},
        CopyBackCase{"CalibrationExactFit", "reply_2005_bytes = 256\n", 2005, 256, 256,
                     Expect::Data, ERR_OK},
        CopyBackCase{"Calibration300Into256", "reply_2005_bytes = 300\n", 2005, 256, 300,
                     Expect::Zeroed, ERR_OK},
        CopyBackCase{"CalibrationEmptyReply", "reply_2005_bytes = 0\n", 2005, 256, 0,
                     Expect::Untouched, ERR_OK},
        CopyBackCase{"CalibrationFailed", "Invoke.result = 77\n", 2005, 256, -1,
                     Expect::Untouched, kOverride},
        CopyBackCase{"DefectMapNatural", "", 3022, 64, -1, Expect::Data, ERR_OK},
        CopyBackCase{"DefectMap100Into256", "reply_3022_bytes = 100\n", 3022, 256, 100,
                     Expect::Data, ERR_OK},
        CopyBackCase{"DefectMap300Into256", "reply_3022_bytes = 300\n", 3022, 256, 300,
                     Expect::Zeroed, ERR_OK},
        CopyBackCase{"DefectMapRefused", "", 3022, 64, -1, Expect::Untouched,
                     model::RESULT_OUT_OF_RANGE, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase
{
    const char* kind;
    int32_t cmd;
};

class MalformedReply : public Operations, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedReply, ClearsTheCallersBufferAndLeavesTheProxyUsable)
{
    const MalformedCase& c = GetParam();
    IDetector* d = Connect(std::string("malformed_reply = ") + c.kind + "\n");
    ASSERT_NE(d, nullptr);
    const int32_t k = model::ReplyRecord(c.cmd);
    std::vector<uint8_t> buffer(256, kUntouched);
    CmdParam records[3] = {model::ValueParam(0), model::ValueParam(0), model::ValueParam(0)};
    records[k] = model::BlobParam(buffer.data(), int32_t(buffer.size()));

    EXPECT_EQ(d->Invoke(c.cmd, records, k + 1), ERR_OK);
    EXPECT_TRUE(AllBytes(buffer.data(), buffer.size(), 0));
    EXPECT_TRUE(Logged("ALWAYS", "Invoke " + std::to_string(c.cmd) + ": malformed reply, record " +
                                     std::to_string(k) + " lies outside the parameter area"));

    // Still connected and answering.
    int32_t count = -1;
    EXPECT_EQ(d->GetAttrCount(&count), ERR_OK);
    EXPECT_EQ(count, int32_t(model::Attributes().size()));
    EXPECT_EQ(d->Invoke(model::CMD_RESET, records, k + 1), ERR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MalformedReply,
    ::testing::Values(MalformedCase{"huge_count", 2005}, MalformedCase{"len_past_area", 2005},
                      MalformedCase{"len_one_past_area", 2005},
                      MalformedCase{"negative_len", 2005}, MalformedCase{"huge_count", 3022},
                      MalformedCase{"len_one_past_area", 3022}),
    [](const auto& info) {
        return std::string(info.param.kind) + "_" + std::to_string(info.param.cmd);
    });


// Plays the Invoke side: records what arrived and answers like a service with reply data for
// every command, in records 0 and 2.
class RecordingInvokeService : public IServiceHandler
{
public:
    int32_t Invoke(InvokeMailbox& box) override
    {
        const InvokeRequest request = ReadInvokeRequest(box);
        calls++;
        lastCount = request.count;
        lastOk = request.ok;
        lastDataBytes = 0;
        if (request.ok && request.count > 0 && request.data[0])
            lastDataBytes = size_t(request.records[0].nLen);
        lastFirstByte = lastDataBytes ? request.data[0][0] : 0;
        lastLastByte = lastDataBytes ? request.data[0][lastDataBytes - 1] : 0;
        WriteInvokeReply(box, {{0, std::vector<uint8_t>(8, 0x11)}, {2, std::vector<uint8_t>(8, 0x22)}});
        return 0;
    }

    std::atomic<int> calls{0};
    std::atomic<int32_t> lastCount{0};
    std::atomic<bool> lastOk{false};
    std::atomic<size_t> lastDataBytes{0};
    std::atomic<uint8_t> lastFirstByte{0};
    std::atomic<uint8_t> lastLastByte{0};
};

TEST_F(Operations, InvokeSendsAParameterSetThatFillsTheAreaAndRefusesOneByteMore)
{
    RecordingInvokeService service;
    IDetector* d = ConnectPassive(&service);
    ASSERT_NE(d, nullptr);
    const size_t room = region::kParamsSize - CMD_PARAM_SIZE;
    std::vector<uint8_t> data(room + 1, 0x5C);
    data.front() = 0x01;
    data[room - 1] = 0x02;

    CmdParam record = model::BlobParam(data.data(), int32_t(room));
    EXPECT_EQ(d->Invoke(6001, &record, 1), ERR_OK);
    EXPECT_EQ(service.calls, 1);
    EXPECT_TRUE(service.lastOk);
    EXPECT_EQ(service.lastDataBytes, room);
    EXPECT_EQ(service.lastFirstByte, 0x01);
    EXPECT_EQ(service.lastLastByte, 0x02);

    record.nLen = int32_t(room + 1);
    EXPECT_EQ(d->Invoke(6001, &record, 1), ERR_PARAMS_TOO_LARGE);
    EXPECT_EQ(LoadAcquire(m_service->Region().invoke.nPending), 0);
    platform::SleepMs(50);
    EXPECT_EQ(service.calls, 1) << "a refused set was posted";
}

TEST_F(Operations, InvokeWithoutRecordsIsPostedAsCounted)
{
    RecordingInvokeService service;
    IDetector* d = ConnectPassive(&service);
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    std::memset(r.invoke.params, kUntouched, 1024);
    CmdParam unused = model::ValueParam(1);
    const struct
    {
        CmdParam* array;
        int32_t count;
    } cases[] = {{nullptr, 0}, {nullptr, -1}, {&unused, 0}, {&unused, INT_MIN}};
    int expectedCalls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(d->Invoke(6002, c.array, c.count), ERR_OK);
        EXPECT_EQ(service.calls, ++expectedCalls);
        EXPECT_EQ(service.lastCount, c.count);
        EXPECT_TRUE(AllBytes(r.invoke.params, 1024, kUntouched)) << "packed without records";
    }
}

TEST_F(Operations, OnlyCommands2005And3022CopyReplyDataBack)
{
    RecordingInvokeService service;
    IDetector* d = ConnectPassive(&service);
    ASSERT_NE(d, nullptr);
    const struct
    {
        int32_t cmd;
        uint8_t record0;
        uint8_t record2;
    } cases[] = {{2005, 0x11, kUntouched}, {3022, kUntouched, 0x22}, {2006, kUntouched, kUntouched},
                 {3021, kUntouched, kUntouched}, {0, kUntouched, kUntouched}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        std::vector<uint8_t> b0(16, kUntouched), b1(16, kUntouched), b2(16, kUntouched);
        CmdParam records[3] = {model::BlobParam(b0.data(), 16), model::BlobParam(b1.data(), 16),
                               model::BlobParam(b2.data(), 16)};
        EXPECT_EQ(d->Invoke(c.cmd, records, 3), ERR_OK);
        EXPECT_TRUE(AllBytes(b0.data(), 8, c.record0));
        EXPECT_TRUE(AllBytes(b0.data() + 8, 8, kUntouched));
        EXPECT_TRUE(AllBytes(b1.data(), 16, kUntouched));
        EXPECT_TRUE(AllBytes(b2.data(), 8, c.record2));
        EXPECT_TRUE(AllBytes(b2.data() + 8, 8, kUntouched));
        for (const CmdParam& p : records)
            EXPECT_EQ(p.nLen, 16);
    }
}

}  // namespace
