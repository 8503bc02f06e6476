// The IDetector operations end to end: against the simulated detector for the main paths and the
// scenario knobs, and against an in-process service where the test needs exact control of the
// mailboxes (busy states, concurrency, stop conditions during a wait).
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "detector_model.h"
#include "invoke_area.h"
#include "passive_service.h"
#include "test_support.h"

#include "platform/platform.h"
#include "protocol/region_access.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace testing_support;

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr int32_t kOverride = 77;

// A view of a proxy's region of this test's own, so that it stays readable while the service
// that the test plays closes its view. Close it before the proxy waits for the region to go.
class RegionView
{
public:
    explicit RegionView(const std::wstring& workDir)
        : m_handle(platform::OpenNamedRegion(MakeObjectName(AddPathSeparator(workDir))))
    {
        uint32_t error = 0;
        if (m_handle)
            m_region = static_cast<SharedRegion*>(platform::MapRegion(m_handle, &error));
    }
    ~RegionView() { Close(); }
    void Close()
    {
        platform::UnmapRegion(m_region);
        m_region = nullptr;
        platform::CloseHandle(m_handle);
        m_handle = nullptr;
    }
    bool IsOpen() const { return m_region != nullptr; }
    SharedRegion& operator*() { return *m_region; }

private:
    platform::Handle m_handle;
    SharedRegion* m_region = nullptr;
};

bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = 5000)
{
    Stopwatch watch;
    while (!condition()) {
        if (watch.ElapsedMs() > timeoutMs)
            return false;
        platform::SleepMs(1);
    }
    return true;
}

// The bytes of a mailbox behind its flag (at most the first 4 KiB of the Invoke mailbox).
std::pair<uint8_t*, size_t> MailboxBody(SharedRegion& r, Mailbox box)
{
    size_t size = 0;
    switch (box) {
    case Mailbox::SendBlock: size = sizeof(r.sendBlock); break;
    case Mailbox::GetAttr: size = sizeof(r.getAttr); break;
    case Mailbox::SetAttr: size = sizeof(r.setAttr); break;
    case Mailbox::Invoke: size = 4096; break;
    case Mailbox::Signal: size = sizeof(r.signal); break;
    case Mailbox::GetAttrCount: size = sizeof(r.getAttrCount); break;
    case Mailbox::GetAttrIDList: size = sizeof(r.getAttrIDList); break;
    case Mailbox::GetAttrInfo: size = sizeof(r.getAttrInfo); break;
    case Mailbox::GetCommandCount: size = sizeof(r.getCommandCount); break;
    case Mailbox::GetCommandInfoList: size = sizeof(r.getCommandInfoList); break;
    case Mailbox::GetCmdParamCount: size = sizeof(r.getCmdParamCount); break;
    case Mailbox::GetCmdParamInfo: size = sizeof(r.getCmdParamInfo); break;
    }
    auto* body = reinterpret_cast<uint8_t*>(&PendingWord(r, box)) + sizeof(int32_t);
    return {body, size - sizeof(int32_t)};
}

void FillBody(SharedRegion& r, Mailbox box)
{
    const auto [p, n] = MailboxBody(r, box);
    std::memset(p, kUntouched, n);
}

bool BodyUntouched(SharedRegion& r, Mailbox box)
{
    const auto [p, n] = MailboxBody(r, box);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kUntouched)
            return false;
    return true;
}

template <class T>
bool AllBytes(const T* p, size_t bytes, uint8_t value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    for (size_t i = 0; i < bytes; ++i)
        if (b[i] != value)
            return false;
    return true;
}

// Buffers large enough for every call of the tables below, filled with kUntouched.
struct Buffers
{
    AttrValue value;
    AttrInfo info;
    BlockData block;
    int32_t count;
    int32_t ids[MAX_ATTR_IDS + 1];
    CommandInfo commands[MAX_COMMAND_INFOS + 1];
    CmdParamInfo params[MAX_CMD_PARAM_INFOS + 1];
    CmdParam records[3];
    uint8_t data[64];

    Buffers() { std::memset(this, kUntouched, sizeof(*this)); }
};

// Everything an operation may write for the caller, as distinct from its inputs.
bool OutputsUntouched(const Buffers& b)
{
    return AllBytes(&b.value, sizeof(b.value), kUntouched) &&
           AllBytes(&b.info, sizeof(b.info), kUntouched) &&
           AllBytes(&b.count, sizeof(b.count), kUntouched) &&
           AllBytes(b.ids, sizeof(b.ids), kUntouched) &&
           AllBytes(b.commands, sizeof(b.commands), kUntouched) &&
           AllBytes(b.params, sizeof(b.params), kUntouched) &&
           AllBytes(b.data, sizeof(b.data), kUntouched);
}

using Call = std::function<int32_t(IDetector*, Buffers&)>;

struct OperationCase
{
    const char* name;
    Mailbox box;
    Call call;
    int32_t expected;
    std::string debugLine;  // the debug line the call logs, or empty for none
};

// Valid calls of every mailbox operation. SendBlock has no result: -1 stands for it.
const std::vector<OperationCase>& ValidCalls()
{
    static const std::vector<OperationCase> calls = {
        {"SendBlock", Mailbox::SendBlock,
         [](IDetector* d, Buffers& b) { d->SendBlock(&b.block); return -1; }, 0, ""},
        {"GetAttr", Mailbox::GetAttr,
         [](IDetector* d, Buffers& b) { return d->GetAttr(model::ATTR_EXPOSURE_MS, &b.value); }, 0, ""},
        {"SetAttr", Mailbox::SetAttr,
         [](IDetector* d, Buffers& b) { return d->SetAttr(model::ATTR_EXPOSURE_MS, &b.value); }, 0, ""},
        {"Invoke", Mailbox::Invoke,
         [](IDetector* d, Buffers& b) {
             b.records[0] = model::BlobParam(b.data, sizeof(b.data));
             return d->Invoke(model::CMD_READ_CALIBRATION, b.records, 1);
         }, 0, ""},
        {"Signal", Mailbox::Signal, [](IDetector* d, Buffers&) { return d->Signal(); }, 0, ""},
        {"GetAttrCount", Mailbox::GetAttrCount,
         [](IDetector* d, Buffers& b) { return d->GetAttrCount(&b.count); }, 0, ""},
        {"GetAttrIDList", Mailbox::GetAttrIDList,
         [](IDetector* d, Buffers& b) { return d->GetAttrIDList(b.ids, 4); }, 0, ""},
        {"GetAttrInfo", Mailbox::GetAttrInfo,
         [](IDetector* d, Buffers& b) { return d->GetAttrInfo(model::ATTR_GAIN, &b.info); }, 0, ""},
        {"GetCommandCount", Mailbox::GetCommandCount,
         [](IDetector* d, Buffers& b) { return d->GetCommandCount(&b.count); }, 0, ""},
        {"GetCommandInfoList", Mailbox::GetCommandInfoList,
         [](IDetector* d, Buffers& b) { return d->GetCommandInfoList(b.commands, 2); }, 0, ""},
        {"GetCmdParamCount", Mailbox::GetCmdParamCount,
         [](IDetector* d, Buffers& b) {
             return d->GetCmdParamCount(model::CMD_READ_DEFECT_MAP, &b.count);
         }, 0, ""},
        {"GetCmdParamInfo", Mailbox::GetCmdParamInfo,
         [](IDetector* d, Buffers& b) {
             return d->GetCmdParamInfo(model::CMD_READ_DEFECT_MAP, b.params, 3);
         }, 0, ""},
    };
    return calls;
}

// Refused arguments: the same outcome whether connected or not, since they are checked first.
const std::vector<OperationCase>& RefusedCalls()
{
    static const std::vector<OperationCase> calls = {
        {"GetAttrNullValue", Mailbox::GetAttr,
         [](IDetector* d, Buffers&) { return d->GetAttr(model::ATTR_GAIN, nullptr); },
         ERR_INVALID_PARAM, ""},
        {"GetAttrOfflineIdNullValue", Mailbox::GetAttr,
         [](IDetector* d, Buffers&) { return d->GetAttr(model::ATTR_STATE, nullptr); },
         ERR_INVALID_PARAM, ""},
        {"SetAttrNullValue", Mailbox::SetAttr,
         [](IDetector* d, Buffers&) { return d->SetAttr(-17, nullptr); }, ERR_INVALID_PARAM,
         "SetAttr failed, Parameter can not be null, AttrID = -17"},
        {"InvokeNullArray", Mailbox::Invoke,
         [](IDetector* d, Buffers&) { return d->Invoke(model::CMD_RESET, nullptr, 3); },
         ERR_INVALID_PARAM, "Invoke failed, Parameter can not be null while nParCount = 3"},
        // Refused on the count alone: reading that many records would run far past the array.
        {"InvokeCountOneRecordBeyondTheArea", Mailbox::Invoke,
         [](IDetector* d, Buffers& b) {
             b.records[0] = model::ValueParam(0);
             return d->Invoke(model::CMD_RESET, b.records,
                              int32_t(region::kParamsSize / CMD_PARAM_SIZE) + 1);
         },
         ERR_PARAMS_TOO_LARGE, ""},
        {"InvokeCountIntMax", Mailbox::Invoke,
         [](IDetector* d, Buffers& b) {
             b.records[0] = model::ValueParam(0);
             return d->Invoke(model::CMD_RESET, b.records, INT_MAX);
         },
         ERR_PARAMS_TOO_LARGE, ""},
        {"GetAttrCountNull", Mailbox::GetAttrCount,
         [](IDetector* d, Buffers&) { return d->GetAttrCount(nullptr); }, ERR_INVALID_PARAM, ""},
        {"GetAttrIDListNull", Mailbox::GetAttrIDList,
         [](IDetector* d, Buffers&) { return d->GetAttrIDList(nullptr, 5); }, ERR_INVALID_PARAM,
         ""},
        {"GetAttrIDListNullBeforeLimit", Mailbox::GetAttrIDList,
         [](IDetector* d, Buffers&) { return d->GetAttrIDList(nullptr, 1025); },
         ERR_INVALID_PARAM, ""},
        {"GetAttrIDList1025", Mailbox::GetAttrIDList,
         [](IDetector* d, Buffers& b) { return d->GetAttrIDList(b.ids, 1025); },
         ERR_INVALID_PARAM, "GetAttrIDList() failed, too much attrs to get"},
        {"GetAttrInfoNull", Mailbox::GetAttrInfo,
         [](IDetector* d, Buffers&) { return d->GetAttrInfo(model::ATTR_GAIN, nullptr); },
         ERR_INVALID_PARAM, ""},
        {"GetCommandCountNull", Mailbox::GetCommandCount,
         [](IDetector* d, Buffers&) { return d->GetCommandCount(nullptr); }, ERR_INVALID_PARAM,
         ""},
        {"GetCommandInfoListNull", Mailbox::GetCommandInfoList,
         [](IDetector* d, Buffers&) { return d->GetCommandInfoList(nullptr, 401); },
         ERR_INVALID_PARAM, ""},
        {"GetCommandInfoList401", Mailbox::GetCommandInfoList,
         [](IDetector* d, Buffers& b) { return d->GetCommandInfoList(b.commands, 401); },
         ERR_INVALID_PARAM, "GetCommandInfoList() failed, too much command to get"},
        {"GetCmdParamCountNull", Mailbox::GetCmdParamCount,
         [](IDetector* d, Buffers&) { return d->GetCmdParamCount(model::CMD_RESET, nullptr); },
         ERR_INVALID_PARAM, ""},
        {"GetCmdParamInfoNull", Mailbox::GetCmdParamInfo,
         [](IDetector* d, Buffers&) { return d->GetCmdParamInfo(model::CMD_RESET, nullptr, 1); },
         ERR_INVALID_PARAM, ""},
        {"GetCmdParamInfo11", Mailbox::GetCmdParamInfo,
         [](IDetector* d, Buffers& b) { return d->GetCmdParamInfo(model::CMD_RESET, b.params, 11); },
         ERR_INVALID_PARAM, "GetCmdParamInfo() failed, too much command info to get"},
    };
    return calls;
}

// Bad blob records. Each record is read once, as it is packed, so these are refused only once
// the proxy is connected and the mailbox is free; what was packed before them stays unposted.
struct BadBlobCase
{
    const char* name;
    Call call;
    size_t badRecord;
    std::string debugLine;
};

const std::vector<BadBlobCase>& BadBlobCalls()
{
    static const std::vector<BadBlobCase> calls = {
        {"InvokeNegativeBlobLength",
         [](IDetector* d, Buffers& b) {
             b.records[0] = model::ValueParam(0);
             b.records[1] = model::BlobParam(b.data, -1);
             return d->Invoke(model::CMD_RESET, b.records, 2);
         },
         1, "Invoke failed, blob parameter 1 has nLen = -1 and no readable data"},
        {"InvokeBlobWithoutData",
         [](IDetector* d, Buffers& b) {
             b.records[0] = model::BlobParam(nullptr, 8);
             return d->Invoke(model::CMD_RESET, b.records, 1);
         },
         0, "Invoke failed, blob parameter 0 has nLen = 8 and no readable data"},
    };
    return calls;
}

class Operations : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadDriverModule()); }
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
        m_detector = nullptr;
    }


    // A proxy connected to the simulated detector, run with the scenario text.
    IDetector* Connect(const std::string& scenario = "")
    {
        m_dir = FreshWorkDirForTest();
        if (!scenario.empty())
            WriteScenario(m_dir, scenario);
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        return m_detector;
    }

    // A proxy connected to a service this test plays; handler null: nothing is answered.
    IDetector* ConnectPassive(IServiceHandler* handler = nullptr)
    {
        m_dir = FreshWorkDirForTest();
        m_service = std::make_unique<PassiveService>(m_dir, handler);
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        if (m_detector && !m_service->WaitOpen())
            return nullptr;
        return m_detector;
    }

    std::vector<LogLine> Log() const { return ReadLog(ProxyLog(m_dir)); }
    // The lines logged since the log held 'before' lines.
    std::vector<LogLine> LogSince(size_t before) const
    {
        std::vector<LogLine> all = Log();
        return std::vector<LogLine>(all.begin() + std::min(before, all.size()), all.end());
    }
    bool Logged(const std::string& level, const std::string& message) const
    {
        for (const LogLine& l : Log())
            if (l.level == level && l.message == message)
                return true;
        return false;
    }

    // Runs each refused call and checks its result, its log line and that nothing was posted.
    void ExpectRefusedCalls(SharedRegion* region)
    {
        for (const OperationCase& c : RefusedCalls()) {
            SCOPED_TRACE(c.name);
            if (region)
                FillBody(*region, c.box);
            Buffers b;
            const size_t before = Log().size();
            EXPECT_EQ(c.call(m_detector, b), c.expected);
            const std::vector<LogLine> added = LogSince(before);
            if (c.debugLine.empty()) {
                EXPECT_TRUE(added.empty()) << added.front().message;
            } else {
                ASSERT_EQ(added.size(), 1u);
                EXPECT_EQ(added[0].level, "DEBUG");
                EXPECT_EQ(added[0].message, c.debugLine);
            }
            if (region) {
                EXPECT_EQ(LoadAcquire(PendingWord(*region, c.box)), 0);
                EXPECT_TRUE(BodyUntouched(*region, c.box));
            }
        }
    }

    std::wstring m_dir;
    std::unique_ptr<PassiveService> m_service;
    IDetector* m_detector = nullptr;
};

// ---- Against the simulated detector ----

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
        EXPECT_EQ(c.call(d, b), c.box == Mailbox::SendBlock ? -1 : kOverride);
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

    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        b.value = model::EncodeValue(model::Value::Integer(300));
        EXPECT_EQ(c.call(d, b), c.box == Mailbox::SendBlock ? -1 : c.expected);
    }
    const std::vector<std::string> service = Messages(ReadLog(ServiceLog(m_dir)));
    for (const std::string& line : refusals)
        EXPECT_NE(std::find(service.begin(), service.end(), line), service.end()) << line;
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

TEST_F(Operations, AnUnansweredExchangeEndsWhenAnotherThreadDestroysTheProxy)
{
    IDetector* d = Connect("Signal.no_reply = 1\n");
    ASSERT_NE(d, nullptr);
    RegionView view(m_dir);
    ASSERT_TRUE(view.IsOpen());

    std::atomic<uint32_t> destroyStartedAt{0};
    std::atomic<uint32_t> returnedAt{0};
    std::future<int32_t> signal = std::async(std::launch::async, [&] {
        const int32_t r = d->Signal();
        returnedAt = platform::TickCount();
        return r;
    });
    ASSERT_TRUE(WaitFor([&] { return LoadAcquire((*view).signal.nPending) == 1; }));
    platform::SleepMs(200);  // well into the wait
    ASSERT_EQ(signal.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    std::thread destroyer([&] {
        destroyStartedAt = platform::TickCount();
        DestroyDetectorObj(d);
    });
    m_detector = nullptr;
    EXPECT_EQ(signal.get(), ERR_NO_REPLY);
    EXPECT_LT(returnedAt - destroyStartedAt, 1000u);
    EXPECT_EQ(LoadAcquire((*view).signal.nPending), 0);
    view.Close();  // the destruction waits for the region to go
    destroyer.join();
}

// ---- Against a service the test plays ----

TEST_F(Operations, RefusedArgumentsPostNothing)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    ExpectRefusedCalls(&m_service->Region());
}

TEST_F(Operations, ABadBlobRecordIsRefusedOnlyOnceTheMailboxIsFreeAndNothingIsPosted)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    const auto [body, bodySize] = MailboxBody(r, Mailbox::Invoke);
    for (const BadBlobCase& c : BadBlobCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        FillBody(r, Mailbox::Invoke);
        StoreRelease(r.invoke.nPending, 1);
        size_t before = Log().size();
        EXPECT_EQ(c.call(d, b), ERR_BUSY);
        EXPECT_TRUE(LogSince(before).empty());
        EXPECT_TRUE(BodyUntouched(r, Mailbox::Invoke)) << "a busy mailbox was written";

        StoreRelease(r.invoke.nPending, 0);
        before = Log().size();
        EXPECT_EQ(c.call(d, b), ERR_INVALID_PARAM);
        const std::vector<LogLine> added = LogSince(before);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].level, "DEBUG");
        EXPECT_EQ(added[0].message, c.debugLine);
        EXPECT_EQ(LoadAcquire(r.invoke.nPending), 0);
        EXPECT_TRUE(AllBytes(&r.invoke.nCmdID, sizeof(r.invoke.nCmdID), kUntouched));
        EXPECT_TRUE(AllBytes(&r.invoke.nParCount, sizeof(r.invoke.nParCount), kUntouched));
        // Only the records before the bad one may have been written.
        const uint8_t* from = r.invoke.params + c.badRecord * CMD_PARAM_SIZE;
        EXPECT_TRUE(AllBytes(from, size_t(body + bodySize - from), kUntouched));
    }
}

TEST_F(Operations, AfterTheHeartbeatIsLostOperationsAreNotConnected)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    m_service->SetBeating(false);
    ASSERT_TRUE(WaitFor([&] {
        int32_t n;
        return d->GetAttrCount(&n) == ERR_NOT_CONNECTED;
    }));
    // The shutdown the monitor started has finished: nothing more comes into the log.
    ASSERT_TRUE(WaitForLogLine(ProxyLog(m_dir), "End destroyed", 25000));

    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        EXPECT_EQ(c.call(d, b), c.box == Mailbox::SendBlock ? -1 : ERR_NOT_CONNECTED);
        EXPECT_TRUE(OutputsUntouched(b));
    }
    // The two offline attributes are answered by the proxy itself: the first two words cleared.
    for (int32_t id : {model::ATTR_STATE, model::ATTR_LAST_ERROR}) {
        SCOPED_TRACE(id);
        Buffers b;
        EXPECT_EQ(d->GetAttr(id, &b.value), ERR_OK);
        EXPECT_TRUE(AllBytes(b.value.bytes, 8, 0));
        EXPECT_TRUE(AllBytes(b.value.bytes + 8, sizeof(b.value) - 8, kUntouched));
        EXPECT_EQ(model::DecodeValue(b.value).type, model::kInteger);
        EXPECT_EQ(model::DecodeValue(b.value).integer, 0);
    }
    Buffers b;
    EXPECT_EQ(d->GetAttr(5001, &b.value), ERR_NOT_CONNECTED);
    EXPECT_TRUE(AllBytes(&b.value, sizeof(b.value), kUntouched));
    EXPECT_EQ(d->Reserved1(1, 2), ERR_UNAVAILABLE);
    EXPECT_EQ(d->Reserved2(), ERR_UNAVAILABLE);
    EXPECT_EQ(d->Reserved3(1, 2, 3, 4, 5), ERR_UNAVAILABLE);
    EXPECT_EQ(d->Reserved4(1, 2, 3, 4), ERR_UNAVAILABLE);
    // Arguments are checked before the connection.
    ExpectRefusedCalls(nullptr);
    // A bad blob is found only while packing, which a disconnected proxy never starts.
    for (const BadBlobCase& c : BadBlobCalls()) {
        SCOPED_TRACE(c.name);
        Buffers b;
        const size_t before = Log().size();
        EXPECT_EQ(c.call(d, b), ERR_NOT_CONNECTED);
        EXPECT_TRUE(LogSince(before).empty());
    }
}

TEST_F(Operations, APendingMailboxIsBusyAndAStaleFlagIsRefused)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    for (const OperationCase& c : ValidCalls()) {
        SCOPED_TRACE(c.name);
        const bool isSendBlock = c.box == Mailbox::SendBlock;
        Buffers b;
        FillBody(r, c.box);
        StoreRelease(PendingWord(r, c.box), 1);
        EXPECT_EQ(c.call(d, b), isSendBlock ? -1 : ERR_BUSY);
        EXPECT_EQ(LoadAcquire(PendingWord(r, c.box)), 1);
        EXPECT_TRUE(BodyUntouched(r, c.box)) << "a busy mailbox was written";

        // Any other value passes the busy test, and the wait refuses it.
        StoreRelease(PendingWord(r, c.box), 2);
        EXPECT_EQ(c.call(d, b), isSendBlock ? -1 : ERR_NO_REPLY);
        EXPECT_EQ(LoadAcquire(PendingWord(r, c.box)), 0);
    }
    // The inputs were written before the wait refused.
    EXPECT_EQ(r.getAttr.nAttrID, model::ATTR_EXPOSURE_MS);
    EXPECT_EQ(r.getAttrIDList.nCount, 4);
    EXPECT_EQ(r.getCmdParamInfo.nCmdID, model::CMD_READ_DEFECT_MAP);
    EXPECT_EQ(r.getCmdParamInfo.nCount, 3);
    EXPECT_EQ(r.invoke.nCmdID, model::CMD_READ_CALIBRATION);
    EXPECT_EQ(r.invoke.nParCount, 1);
    EXPECT_EQ(reinterpret_cast<CmdParam*>(r.invoke.params)->nType, PARAM_BLOB);
}

// Answers a mailbox on the test's behalf once the proxy has posted it.
bool Answer(SharedRegion& r, Mailbox box, int32_t result)
{
    if (!WaitFor([&] { return LoadAcquire(PendingWord(r, box)) == 1; }))
        return false;
    if (int32_t* word = ResultWord(r, box))
        *word = result;
    StoreRelease(PendingWord(r, box), 0);
    return true;
}

TEST_F(Operations, AWriteAndAQueryRunTogetherButTwoOfOneSideDoNot)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    auto pending = [&](Mailbox box) { return LoadAcquire(PendingWord(r, box)) == 1; };

    const AttrValue value = model::EncodeValue(model::Value::Integer(5));
    auto setAttr = std::async(std::launch::async, [&] { return d->SetAttr(5010, &value); });
    ASSERT_TRUE(WaitFor([&] { return pending(Mailbox::SetAttr); }));
    AttrValue got;
    auto getAttr = std::async(std::launch::async, [&] { return d->GetAttr(5010, &got); });
    ASSERT_TRUE(WaitFor([&] { return pending(Mailbox::GetAttr); })) << "a query waited for a write";

    int32_t count = 0;
    auto getCount = std::async(std::launch::async, [&] { return d->GetAttrCount(&count); });
    auto signal = std::async(std::launch::async, [&] { return d->Signal(); });
    platform::SleepMs(300);
    EXPECT_FALSE(pending(Mailbox::GetAttrCount)) << "two queries in flight at once";
    EXPECT_FALSE(pending(Mailbox::Signal)) << "two writes in flight at once";

    ASSERT_TRUE(Answer(r, Mailbox::GetAttr, 41));
    EXPECT_EQ(getAttr.get(), 41);
    r.getAttrCount.nCount = 9;
    ASSERT_TRUE(Answer(r, Mailbox::GetAttrCount, 42));
    EXPECT_EQ(getCount.get(), 42);
    EXPECT_EQ(count, 9);

    EXPECT_FALSE(pending(Mailbox::Signal));
    ASSERT_TRUE(Answer(r, Mailbox::SetAttr, 43));
    EXPECT_EQ(setAttr.get(), 43);
    ASSERT_TRUE(Answer(r, Mailbox::Signal, 44));
    EXPECT_EQ(signal.get(), 44);
}

TEST_F(Operations, ShutdownFlagSetDuringAWaitEndsIt)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    RegionView view(m_dir);
    ASSERT_TRUE(view.IsOpen());
    int32_t count = -5;
    auto call = std::async(std::launch::async,
                           [&] { return d->GetCmdParamCount(model::CMD_RESET, &count); });
    ASSERT_TRUE(WaitFor([&] { return LoadAcquire((*view).getCmdParamCount.nPending) == 1; }));
    StoreRelease((*view).nShutdown, 1);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(call.get(), ERR_NO_REPLY);
    EXPECT_EQ(count, -5);
    EXPECT_EQ(LoadAcquire((*view).getCmdParamCount.nPending), 0);
    view.Close();
}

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
