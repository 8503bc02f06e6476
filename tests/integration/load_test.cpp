// Eight client threads drive every operation from both lock sides for 20 s while frames stream:
// every output is checked against what the simulated detector derives from the call's inputs
// (its tables, the values set, the defects of the flat images sent, several MB each), and a
// watchdog fails the run on any call that takes longer than 5 s, naming it.
#include "detproxy/detproxy.h"

#include "call_watchdog.h"
#include "davrel/acquisition.h"
#include "davrel/ids.h"
#include "davrel/image_event.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "davrel/test_pattern.h"
#include "detector/detector_model.h"
#include "fault_log.h"
#include "faults/hostile_draws.h"
#include "log_lines.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kThreads = 8;
constexpr uint32_t kRunMs = 20000;
constexpr uint32_t kCallLimitMs = 5000;
constexpr int32_t kStreamDim1 = 256, kStreamDim2 = 128;

// Wrong results from any thread.
FaultLog g_wrong;

// ---- The frames: each one checked whole in place. ----

struct Frames
{
    std::atomic<uint32_t> images{0};
    std::atomic<int32_t> lastFrame{-1};
    std::atomic<int32_t> ended{-1};  // frames the end event says were posted
};
Frames g_frames;

void DETPROXY_CDECL FrameCallback(int32_t nValue1, int32_t nEventCode, int32_t, void*, int32_t,
                                  int32_t, int32_t nDataLen, void* pEventData)
{
    if (nEventCode == model::EVENT_ACQUISITION_ENDED) {
        g_frames.ended = nValue1;
        return;
    }
    if (nEventCode != EVENT_IMAGE)
        return g_wrong.Add("event " + std::to_string(nEventCode) + " came");
    const auto* data = static_cast<const uint8_t*>(pEventData);
    ImageHeader h;
    std::memcpy(&h, data, sizeof(h));
    if (h.nDim1 != kStreamDim1 || h.nDim2 != kStreamDim2 ||
        nDataLen != int32_t(model::ImageEventBytes(kStreamDim1, kStreamDim2)))
        return g_wrong.Add("frame " + std::to_string(nValue1) + ": dimensions or length");
    auto matches = [&](const uint16_t* pixels, uint32_t image) {
        return pixels && model::FindTestPatternMismatch(pixels, kStreamDim1, kStreamDim2,
                                                        uint32_t(nValue1), image) == -1;
    };
    if (!matches(DetectorImage1(&h, pEventData, nDataLen), 0) ||
        !matches(DetectorImage2(&h, pEventData, nDataLen), 1))
        g_wrong.Add("frame " + std::to_string(nValue1) + ": pixels");
    if (nValue1 <= g_frames.lastFrame.load())
        g_wrong.Add("frame " + std::to_string(nValue1) + " after a later one");
    g_frames.lastFrame = nValue1;
    ++g_frames.images;
}

// ---- What the detector derives from the inputs ----

const std::wstring kModelName = L"Simulated flat panel 2048 x 1024";

template <class Record>
bool SameBytes(const Record& a, const Record& b)
{
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// Whether the n records hold the table's entries as encode(i) gives them, and zero records past
// its end: the lists are answered from the detector's tables so.
template <class Record, class Encode>
bool HoldsTable(const Record* records, size_t n, size_t tableSize, Encode encode)
{
    for (size_t i = 0; i < n; ++i)
        if (!SameBytes(records[i], i < tableSize ? Record(encode(i)) : Record{}))
            return false;
    return true;
}

// The exposure times any thread has set, marked before the SetAttr is made: a GetAttr can only
// return one of these (or the start value).
class ValuesSet
{
public:
    void Mark(int32_t v) { m_marked[size_t(v)].store(true); }
    bool Marked(int32_t v) const { return v >= 1 && v <= 10000 && m_marked[size_t(v)].load(); }

private:
    std::atomic<bool> m_marked[10001] = {};
};

// A flat image with defects at chosen pixels, and the defect map the detector must answer.
struct FlatImage
{
    std::vector<uint8_t> bytes;     // as sent: header and pixels; the reply lands here
    std::vector<uint8_t> original;  // as built
    std::vector<uint8_t> defects;   // (x, y) pairs in row order

    void Build(int32_t dim1, int32_t dim2, uint32_t defectCount, hostile::Random& r)
    {
        const size_t pixels = size_t(dim1) * size_t(dim2);
        bytes.resize(model::kFlatImageHeaderBytes + 2 * pixels);
        const int32_t dims[2] = {dim1, dim2};
        std::memcpy(bytes.data(), dims, sizeof(dims));
        auto* p = reinterpret_cast<uint16_t*>(bytes.data() + model::kFlatImageHeaderBytes);
        const uint16_t base = uint16_t(1 + r.Below(1000));
        for (size_t i = 0; i < pixels; ++i)
            p[i] = uint16_t(base + i % 60000);  // never 0, never 0xFFFF
        std::set<size_t> at;
        while (at.size() < std::min<size_t>(defectCount, pixels))
            at.insert(size_t(r.Below(uint32_t(pixels))));
        defects.clear();
        for (size_t i : at) {
            p[i] = r.Percent(50) ? 0 : 0xFFFF;
            const int32_t xy[2] = {int32_t(i % size_t(dim1)), int32_t(i / size_t(dim1))};
            const auto* b = reinterpret_cast<const uint8_t*>(xy);
            defects.insert(defects.end(), b, b + sizeof(xy));
        }
        original = bytes;
    }
    // The defect map at the start of the buffer, the image behind it as it was; the whole
    // buffer zero when the map does not fit; the image untouched without a defect.
    bool ReplyArrived() const
    {
        if (defects.empty())
            return bytes == original;
        if (defects.size() > bytes.size())
            return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
        return std::equal(defects.begin(), defects.end(), bytes.begin()) &&
               std::equal(bytes.begin() + defects.size(), bytes.end(),
                          original.begin() + defects.size());
    }
};

struct FlatCase
{
    int32_t dim1, dim2;
    uint32_t defects;
};
constexpr FlatCase kFlatCases[] = {
    {2048, 1024, 0},  {2048, 1024, 7}, {2048, 1024, 500},
    {1536, 1536, 60}, {64, 64, 1},     {16, 16, 256},  // 2048 bytes of map for a 520-byte buffer
};

// One client thread: picks an operation, makes the call under the watchdog, checks the outputs
// against what the detector derives from the call's inputs.
class Client
{
public:
    Client(IDetector* d, int index, CallWatchdog& watchdog, ValuesSet& values)
        : m_d(d), m_index(index), m_watchdog(watchdog), m_values(values),
          m_rng(0x10AD0000u + uint32_t(index))
    {
    }

    void Run(uint32_t runMs);
    uint32_t signals = 0, blocks = 0, calls = 0;

private:
    using Operation = void (Client::*)();
    struct Row
    {
        Operation run;
        uint32_t weight;
    };
    static const Row kOperations[];

    // Makes one call, named for the watchdog and the report; ok: what the call gave is right.
    template <class Call, class Check>
    void Expect(const char* name, Call call, Check ok)
    {
        int32_t result;
        {
            CallWatchdog::Scope scope(m_watchdog, size_t(m_index), name);
            result = call();
        }
        ++calls;
        if (!ok(result))
            g_wrong.Add("thread " + std::to_string(m_index) + ": " + name + " gave " +
                        std::to_string(result));
    }
    static bool Ok(int32_t result) { return result == ERR_OK; }

    // Write side.
    void SendBlock();
    void SetExposure();
    void SetRefused();
    void Signal();
    void ReadDefectsOfAFlatImage();
    void ReadReplyData();
    void InvokeRefused();
    // Read side.
    void GetExposure();
    void GetModelAndUnknown();
    void GetAttrCount();
    void GetAttrIDList();
    void GetAttrInfo();
    void GetCommandCount();
    void GetCommandInfoList();
    void GetCmdParamCount();
    void GetCmdParamInfo();

    IDetector* m_d;
    int m_index;
    CallWatchdog& m_watchdog;
    ValuesSet& m_values;
    hostile::Random m_rng;
    FlatImage m_flat;
};

// The flat images weigh most: each carries megabytes through the parameter area.
const Client::Row Client::kOperations[] = {
    {&Client::SendBlock, 1},
    {&Client::SetExposure, 1},
    {&Client::SetRefused, 1},
    {&Client::Signal, 1},
    {&Client::ReadDefectsOfAFlatImage, 2},
    {&Client::ReadReplyData, 1},
    {&Client::InvokeRefused, 1},
    {&Client::GetExposure, 1},
    {&Client::GetModelAndUnknown, 1},
    {&Client::GetAttrCount, 1},
    {&Client::GetAttrIDList, 1},
    {&Client::GetAttrInfo, 1},
    {&Client::GetCommandCount, 1},
    {&Client::GetCommandInfoList, 1},
    {&Client::GetCmdParamCount, 1},
    {&Client::GetCmdParamInfo, 1},
};

void Client::Run(uint32_t runMs)
{
    uint32_t total = 0;
    for (const Row& row : kOperations)
        total += row.weight;
    Stopwatch watch;
    while (watch.ElapsedMs() < runMs && !m_watchdog.Tripped()) {
        uint32_t pick = m_rng.Below(total);
        const Row* row = kOperations;
        while (pick >= row->weight)
            pick -= (row++)->weight;
        (this->*row->run)();
    }
}

void Client::SendBlock()
{
    // Every block holds the same bytes in another order: the last one's checksum is known.
    model::Block block;
    block.type = m_index;
    const uint32_t turn = m_rng.Below(100);
    for (uint32_t i = 0; i < 100; ++i)
        block.data.push_back(uint8_t(((i + turn) % 100) * 2));
    const BlockData record = model::EncodeBlock(block);
    // No result: the count of blocks the detector received says whether each arrived.
    Expect(
        "SendBlock",
        [&] {
            m_d->SendBlock(&record);
            return int32_t(ERR_OK);
        },
        Ok);
    ++blocks;
}

void Client::SetExposure()
{
    const int32_t v = int32_t(1 + m_rng.Below(10000));
    m_values.Mark(v);
    const AttrValue value = model::EncodeValue(model::Value::Integer(v));
    Expect(
        "SetAttr", [&] { return m_d->SetAttr(model::ATTR_EXPOSURE_MS, &value); }, Ok);
}

void Client::SetRefused()
{
    struct Refusal
    {
        int32_t id;
        model::Value value;
        int32_t result;
    };
    const Refusal refusals[] = {
        {model::ATTR_EXPOSURE_MS, model::Value::Integer(0), model::RESULT_OUT_OF_RANGE},
        {model::ATTR_MODEL, model::Value::Text(L"x"), model::RESULT_READ_ONLY},
        {model::ATTR_GAIN, model::Value::Integer(2), model::RESULT_WRONG_TYPE},
        {4242, model::Value::Integer(1), model::RESULT_UNKNOWN_ATTRIBUTE}};
    const Refusal& c = refusals[m_rng.Below(4)];
    const AttrValue value = model::EncodeValue(c.value);
    Expect(
        "SetAttr refused", [&] { return m_d->SetAttr(c.id, &value); },
        [&](int32_t r) { return r == c.result; });
}

void Client::Signal()
{
    Expect(
        "Signal", [&] { return m_d->Signal(); }, Ok);
    ++signals;
}

void Client::ReadDefectsOfAFlatImage()
{
    const FlatCase& c = kFlatCases[m_rng.Below(uint32_t(std::size(kFlatCases)))];
    m_flat.Build(c.dim1, c.dim2, c.defects, m_rng);
    CmdParam records[3] = {model::ValueParam(0), model::ValueParam(model::kFlatImageDefects),
                           model::BlobParam(m_flat.bytes.data(), int32_t(m_flat.bytes.size()))};
    Expect(
        "Invoke ReadDefectMap of a flat image",
        [&] { return m_d->Invoke(model::CMD_READ_DEFECT_MAP, records, 3); },
        [&](int32_t r) { return r == ERR_OK && m_flat.ReplyArrived(); });
}

void Client::ReadReplyData()
{
    const int32_t cmd =
        m_rng.Percent(50) ? model::CMD_READ_CALIBRATION : model::CMD_READ_DEFECT_MAP;
    const int32_t k = model::ReplyRecord(cmd);
    std::vector<uint8_t> buffer(256, 0xA5);
    CmdParam records[3] = {model::ValueParam(0), model::ValueParam(0), model::ValueParam(0)};
    records[k] = model::BlobParam(buffer.data(), int32_t(buffer.size()));
    const std::vector<uint8_t> reply = model::ReplyData(cmd);
    Expect(
        "Invoke with reply data", [&] { return m_d->Invoke(cmd, records, k + 1); },
        [&](int32_t r) {
            return r == ERR_OK && std::equal(reply.begin(), reply.end(), buffer.begin()) &&
                   std::all_of(buffer.begin() + reply.size(), buffer.end(),
                               [](uint8_t b) { return b == 0xA5; });
        });
}

void Client::InvokeRefused()
{
    CmdParam start[4];
    model::WriteAcquisitionParams({0, kStreamDim1, kStreamDim2, 10}, start);
    Expect(
        "Invoke StartAcquisition while streaming",
        [&] { return m_d->Invoke(model::CMD_START_ACQUISITION, start, 4); },
        [](int32_t r) { return r == model::RESULT_ALREADY_STREAMING; });
    Expect(
        "Invoke of an unknown command", [&] { return m_d->Invoke(7777, nullptr, 0); },
        [](int32_t r) { return r == model::RESULT_UNKNOWN_COMMAND; });
    // A flat image whose pixels are not all there, and a format the detector does not know.
    int32_t shortImage[3] = {4, 4, 0};
    for (int32_t format : {int32_t(model::kFlatImageDefects), 2}) {
        CmdParam records[3] = {model::ValueParam(0), model::ValueParam(format),
                               model::BlobParam(shortImage, int32_t(sizeof(shortImage)))};
        Expect(
            "Invoke ReadDefectMap refused",
            [&] { return m_d->Invoke(model::CMD_READ_DEFECT_MAP, records, 3); },
            [](int32_t r) { return r == model::RESULT_BAD_PARAMETERS; });
    }
}

void Client::GetExposure()
{
    AttrValue value;
    Expect(
        "GetAttr", [&] { return m_d->GetAttr(model::ATTR_EXPOSURE_MS, &value); },
        [&](int32_t r) {
            const model::Value v = model::DecodeValue(value);
            return r == ERR_OK && v.type == model::kInteger &&
                   (v.integer == 100 || m_values.Marked(v.integer));
        });
}

void Client::GetModelAndUnknown()
{
    AttrValue value;
    Expect(
        "GetAttr of the model", [&] { return m_d->GetAttr(model::ATTR_MODEL, &value); },
        [&](int32_t r) {
            return r == ERR_OK &&
                   SameBytes(value, model::EncodeValue(model::Value::Text(kModelName)));
        });
    std::memset(&value, 0x5A, sizeof(value));
    Expect(
        "GetAttr of an unknown attribute", [&] { return m_d->GetAttr(4242, &value); },
        [&](int32_t r) {
            return r == model::RESULT_UNKNOWN_ATTRIBUTE && SameBytes(value, AttrValue{});
        });
}

void Client::GetAttrCount()
{
    int32_t count = -1;
    Expect(
        "GetAttrCount", [&] { return m_d->GetAttrCount(&count); },
        [&](int32_t r) { return r == ERR_OK && count == int32_t(model::Attributes().size()); });
}

void Client::GetAttrIDList()
{
    const auto& table = model::Attributes();
    const int32_t n = m_rng.Percent(50) ? MAX_ATTR_IDS : int32_t(1 + m_rng.Below(20));
    std::vector<int32_t> ids(static_cast<size_t>(n) + 1, -7);
    Expect(
        "GetAttrIDList", [&] { return m_d->GetAttrIDList(ids.data(), n); },
        [&](int32_t r) {
            return r == ERR_OK && ids.back() == -7 &&
                   HoldsTable(ids.data(), size_t(n), table.size(),
                              [&](size_t i) { return table[i].id; });
        });
}

void Client::GetAttrInfo()
{
    const auto& table = model::Attributes();
    const model::SimulatedAttribute& a = table[m_rng.Below(uint32_t(table.size()))];
    AttrInfo info;
    Expect(
        "GetAttrInfo", [&] { return m_d->GetAttrInfo(a.id, &info); },
        [&](int32_t r) { return r == ERR_OK && SameBytes(info, model::EncodeAttribute(a)); });
}

void Client::GetCommandCount()
{
    int32_t count = -1;
    Expect(
        "GetCommandCount", [&] { return m_d->GetCommandCount(&count); },
        [&](int32_t r) { return r == ERR_OK && count == int32_t(model::Commands().size()); });
}

void Client::GetCommandInfoList()
{
    const auto& table = model::Commands();
    const int32_t n = m_rng.Percent(30) ? MAX_COMMAND_INFOS : int32_t(1 + m_rng.Below(8));
    std::vector<CommandInfo> infos(static_cast<size_t>(n));
    Expect(
        "GetCommandInfoList", [&] { return m_d->GetCommandInfoList(infos.data(), n); },
        [&](int32_t r) {
            return r == ERR_OK &&
                   HoldsTable(infos.data(), infos.size(), table.size(),
                              [&](size_t i) { return model::EncodeCommand(table[i]); });
        });
}

void Client::GetCmdParamCount()
{
    const auto& table = model::Commands();
    const model::Command& c = table[m_rng.Below(uint32_t(table.size()))];
    int32_t count = -1;
    Expect(
        "GetCmdParamCount", [&] { return m_d->GetCmdParamCount(c.id, &count); },
        [&](int32_t r) { return r == ERR_OK && count == int32_t(c.params.size()); });
}

void Client::GetCmdParamInfo()
{
    const auto& table = model::Commands();
    const model::Command& c = table[m_rng.Below(uint32_t(table.size()))];
    CmdParamInfo infos[MAX_CMD_PARAM_INFOS];
    Expect(
        "GetCmdParamInfo", [&] { return m_d->GetCmdParamInfo(c.id, infos, MAX_CMD_PARAM_INFOS); },
        [&](int32_t r) {
            return r == ERR_OK &&
                   HoldsTable(infos, MAX_CMD_PARAM_INFOS, c.params.size(), [&](size_t i) {
                       return model::EncodeParameter(int32_t(i), c.params[i]);
                   });
        });
}

TEST(Load, EightClientsOnBothLockSidesGetEveryOutputRightWhileFramesStream)
{
    ASSERT_TRUE(LoadDriverModule());
    const std::wstring dir = FreshWorkDirForTest();
    IDetector* d = CreateDetectorObj(Narrow(dir).c_str(), FrameCallback, 0, 0);
    ASSERT_NE(d, nullptr);
    CmdParam start[4];
    model::WriteAcquisitionParams({0, kStreamDim1, kStreamDim2, 10}, start);
    ASSERT_EQ(d->Invoke(model::CMD_START_ACQUISITION, start, 4), ERR_OK);

    CallWatchdog watchdog(kThreads, kCallLimitMs);
    auto values = std::make_unique<ValuesSet>();
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        clients.push_back(std::make_unique<Client>(d, i, watchdog, *values));
    std::atomic<int> done{0};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            clients[size_t(i)]->Run(kRunMs);
            ++done;
        });
    WaitUntil([&] { return done == kThreads || watchdog.Tripped(); }, kRunMs + 60000, 20);
    if (watchdog.Tripped() && !WaitUntil([&] { return done == kThreads; }, 2 * kCallLimitMs)) {
        // A call that never returns holds its thread, and the threads queued behind its lock;
        // only a destroy ends it. The watchdog has named it: the test ends here, and breaks the
        // header's rule on this path alone.
        for (const std::string& overrun : watchdog.Overruns())
            ADD_FAILURE() << overrun;
        DestroyDetectorObj(d);
        for (std::thread& t : threads)
            t.join();
        FAIL() << "calls did not return";
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& overrun : watchdog.Overruns())
        ADD_FAILURE() << overrun;

    // Every result after a lost heartbeat is the proxy's ERR_NOT_CONNECTED, not worth listing. A
    // service starved for 1.5 s by a loaded machine shows the silence in its own log.
    if (ContainsText(LogMessages(ProxyLog(dir)), "Heartbeat stopped")) {
        DestroyDetectorObj(d);
        g_wrong.Clear();
        FAIL() << "the connection was lost during the run";
    }
    ASSERT_EQ(d->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0), ERR_OK);
    EXPECT_TRUE(WaitUntil([] { return g_frames.ended.load() >= 0; }, 5000));
    EXPECT_EQ(uint32_t(g_frames.ended.load()), g_frames.images.load());
    EXPECT_GT(g_frames.images.load(), 100u);

    // Every trigger and block reached the detector once.
    uint32_t signals = 0, blocks = 0, calls = 0;
    for (const auto& c : clients) {
        signals += c->signals;
        blocks += c->blocks;
        calls += c->calls;
    }
    const std::pair<int32_t, uint32_t> counters[] = {{model::ATTR_TRIGGER_COUNT, signals},
                                                     {model::ATTR_BLOCK_COUNT, blocks}};
    for (const auto& [id, expected] : counters) {
        AttrValue value;
        ASSERT_EQ(d->GetAttr(id, &value), ERR_OK);
        EXPECT_EQ(uint32_t(model::DecodeValue(value).integer), expected) << id;
    }
    AttrValue checksum;
    ASSERT_EQ(d->GetAttr(model::ATTR_BLOCK_CHECKSUM, &checksum), ERR_OK);
    EXPECT_EQ(model::DecodeValue(checksum).integer, 99 * 100) << "the sum of every block sent";
    DestroyDetectorObj(d);

    g_wrong.Report();
    RecordProperty("calls", int(calls));
    RecordProperty("frames", int(g_frames.images.load()));
}

}  // namespace
