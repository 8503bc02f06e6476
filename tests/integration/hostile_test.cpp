// The proxy against a hostile service (scenario "hostile_seed"): every answer and event drawn
// from edge values, some rewritten after their flag. Each draw is a function of the seed and of
// the exchange's index in its mailbox, so the test knows what the service wrote and checks every
// result and every output byte against it; guard bytes around every caller buffer and a copy of
// the buffers taken before each call show any write outside what the call may write. The seed is
// fixed so that a failure repeats; DETPROXY_HOSTILE_SEED chooses another.
#include "detproxy/detproxy.h"

#include "davrel/acquisition.h"
#include "davrel/ids.h"
#include "davrel/image_event.h"
#include "davrel/records.h"
#include "davrel/test_pattern.h"
#include "fault_log.h"
#include "faults/hostile_draws.h"
#include "log_lines.h"
#include "operation_table.h"
#include "test_support.h"

#include "os/address_space.h"
#include "platform/time_text.h"
#include "protocol/mailboxes.h"
#include "protocol/shared_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;
using hostile::Answer;

namespace {

constexpr uint64_t kDefaultSeed = 0x5EEDF00D2024ull;
constexpr uint32_t kExchanges = 10000;
constexpr uint32_t kEvents = 1000;
constexpr uint32_t kExchangeLimitMs = 150000;  // a hang guard: the soak runs for its count
constexpr uint32_t kEventLimitMs = 60000;

constexpr uint8_t kGuard = 0xE7;
constexpr size_t kGuardBytes = 64;
constexpr uint32_t kInfoOffset = offsetof(SharedRegion, event) + offsetof(EventBlock, eventInfo);
constexpr uint32_t kEventDataOffset = offsetof(SharedRegion, eventData);

uint64_t Seed()
{
    const char* text = std::getenv("DETPROXY_HOSTILE_SEED");
    return text && *text ? std::strtoull(text, nullptr, 0) : kDefaultSeed;
}

// The operations the proxy serialises on its write lock; the others take its read lock, and one
// of each side can be in flight at once.
bool WriteSide(Mailbox box)
{
    return box == Mailbox::SendBlock || box == Mailbox::SetAttr || box == Mailbox::Invoke ||
           box == Mailbox::Signal;
}

FaultLog g_faults;

// How much of what the draws can do the run met: a soak that stopped reaching the copy-back or
// the zero fill would still pass every other check.
struct Coverage
{
    std::atomic<uint32_t> copied{0};  // reply data came back
    std::atomic<uint32_t> zeroed{0};  // a malformed reply cleared the caller's buffer
    std::atomic<uint32_t> torn{0};    // a copy met the rewrite half way
    std::atomic<uint32_t> images{0};  // hostile image events
};
Coverage g_coverage;

// ---- Events: the callback checks what it is given against the draw of that event. ----

struct EventLog
{
    uint64_t seed = 0;
    std::mutex lock;
    std::vector<uint32_t> hostile;  // indices of the hostile events, in delivery order
    std::vector<int32_t> honestCodes;
    int honestMismatches = 0;
    std::atomic<uint32_t> hostileCount{0};

    void Reset(uint64_t s)
    {
        std::lock_guard<std::mutex> guard(lock);
        seed = s;
        hostile.clear();
        honestCodes.clear();
        honestMismatches = 0;
        hostileCount = 0;
    }
};
EventLog g_events;

bool OneOf(int32_t got, int32_t a, int32_t b)
{
    return got == a || got == b;
}

uint32_t Address(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Reads a byte the way a client reads event data: once, where the service may be writing.
uint8_t Touch(const uint8_t* p)
{
    return *static_cast<const volatile uint8_t*>(p);
}

void DETPROXY_CDECL CheckingCallback(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                     void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                     int32_t nDataLen, void* pEventData)
{
    auto fault = [](const std::string& what) { g_faults.Add("event: " + what); };
    const auto* info = static_cast<const uint8_t*>(pEventInfo);
    const platform::MappedView view = platform::MappedViewContaining(info);
    const auto* base = static_cast<const uint8_t*>(view.base);
    if (view.size < region::kRegionSize || info != base + kInfoOffset) {
        fault("pEventInfo is not the event information of a mapped region");
        return;
    }
    const uint8_t* data = base + kEventDataOffset;
    if (pEventData != (nDataLen > 0 ? data : nullptr))
        fault("pEventData " + std::to_string(Address(pEventData)) + " for nDataLen " +
              std::to_string(nDataLen));
    // What a client may read: the header once, then data within nDataLen and the data area.
    const uint32_t readable =
        nDataLen > 0 ? std::min<uint32_t>(uint32_t(nDataLen), EVENT_DATA_SIZE) : 0;
    if (pEventData && readable) {
        Touch(data);
        Touch(data + readable - 1);
    }
    ImageHeader h;
    std::memcpy(&h, data, sizeof(h));
    const bool image = IsDetectorImageEvent(nEventCode);
    const uint32_t image1 = Address(data + sizeof(ImageHeader));
    if (image) {
        // Where the header says the images are, within what the event passed.
        const auto* pixels1 =
            reinterpret_cast<const uint8_t*>(DetectorImage1(&h, pEventData, nDataLen));
        const auto* pixels2 =
            reinterpret_cast<const uint8_t*>(DetectorImage2(&h, pEventData, nDataLen));
        if (pixels1 && pixels2) {
            const uint32_t imageBytes = uint32_t(h.nDim1) * uint32_t(h.nDim2) * 2u;
            Touch(pixels1);
            Touch(pixels2 + imageBytes - 1);
        }
    }

    uint32_t stable[2];
    std::memcpy(stable, info, sizeof(stable));
    if (stable[0] != hostile::kEventMark) {
        // The simulated detector's own events, once the scenario is honest again.
        int mismatch = 0;
        const uint16_t* pixels = DetectorImage1(&h, pEventData, nDataLen);
        if (nEventCode == EVENT_IMAGE && pixels) {
            mismatch = model::FindTestPatternMismatch(pixels, uint32_t(h.nDim1), uint32_t(h.nDim2),
                                                      uint32_t(nValue1), 0) != -1;
        }
        std::lock_guard<std::mutex> guard(g_events.lock);
        g_events.honestCodes.push_back(nEventCode);
        g_events.honestMismatches += mismatch;
        return;
    }
    const uint32_t index = stable[1];
    const hostile::Event e = hostile::DrawEvent(g_events.seed, index);
    const hostile::EventFields& a = e.fields;
    const hostile::EventFields& b = e.rewrite ? e.rewritten : e.fields;
    const std::string which = "event " + std::to_string(index) + ": ";
    const int32_t values[4] = {nValue1, nValue2, nValue3, nValue4};
    if (!OneOf(nEventCode, a.code, b.code))
        fault(which + "code " + std::to_string(nEventCode) + " was never written");
    for (int i = 0; i < 4; ++i)
        if (!OneOf(values[i], a.values[i], b.values[i]))
            fault(which + "value " + std::to_string(i + 1) + " was never written");
    if (!OneOf(nDataLen, a.dataLen, b.dataLen))
        fault(which + "nDataLen " + std::to_string(nDataLen) + " was never written");
    if (h.nDim1 != e.header.nDim1 || h.nDim2 != e.header.nDim2 ||
        h.nReserved1 != e.header.nReserved1 || h.nReserved2 != e.header.nReserved2)
        fault(which + "the header's dimensions or reserved words changed");
    if (image) {
        ++g_coverage.images;
        if (h.pImage1 != image1 || h.pImage2 != image1 + uint32_t(h.nDim1) * uint32_t(h.nDim2) * 2u)
            fault(which + "pImage1 / pImage2 are not the addresses of the images");
    } else if (h.pImage1 != e.header.pImage1 || h.pImage2 != e.header.pImage2) {
        fault(which + "pImage1 / pImage2 of an event that is no image were written");
    }
    std::lock_guard<std::mutex> guard(g_events.lock);
    g_events.hostile.push_back(index);
    ++g_events.hostileCount;
}

// ---- Exchanges ----

// Caller buffers between guard bytes.
template <size_t N>
struct Guarded
{
    uint8_t front[kGuardBytes];
    alignas(8) uint8_t bytes[N];
    uint8_t back[kGuardBytes];
};

// Every buffer a soak call passes, in one block, so that a copy of it taken before the call
// shows any byte the call should not have written.
struct SoakBuffers
{
    Guarded<ATTR_VALUE_SIZE> value;
    Guarded<ATTR_INFO_SIZE> info;
    Guarded<BLOCK_DATA_SIZE> block;
    Guarded<sizeof(int32_t)> count;
    Guarded<MAX_ATTR_IDS * sizeof(int32_t)> ids;
    Guarded<MAX_COMMAND_INFOS * COMMAND_INFO_SIZE> commands;
    Guarded<MAX_CMD_PARAM_INFOS * CMD_PARAM_INFO_SIZE> params;
    Guarded<8 * sizeof(CmdParam)> records;
    Guarded<hostile::kDataFillLimit> data;  // receives reply data
    Guarded<8192> input;                    // blob data sent

    void Reset()
    {
        std::memset(this, kGuard, sizeof(*this));
        auto clear = [](auto& g) { std::memset(g.bytes, kUntouched, sizeof(g.bytes)); };
        clear(value), clear(info), clear(block), clear(count), clear(ids), clear(commands);
        clear(params), clear(records), clear(data), clear(input);
    }
    CmdParam* Records() { return reinterpret_cast<CmdParam*>(records.bytes); }
};

enum class Output
{
    None,
    Value,
    Info,
    Count,
    Ids,
    Commands,
    Params,
    CopyBack,  // reply data into the blob of record k, or nothing
};

// One call's arguments, as the soak chose them, and what it lets the service write.
struct Request
{
    Output output = Output::None;
    int32_t id = 0;        // attribute or command
    int32_t n = 0;         // records asked for; Invoke: records sent
    int32_t k = -1;        // Invoke: the record that receives reply data, -1 none
    int32_t capacity = 0;  // Invoke: the bytes of that record's buffer
};

struct SoakCall
{
    const char* name;
    Mailbox box;
    void (*prepare)(SoakBuffers&, hostile::Random&, Request&);
    int32_t (*call)(IDetector*, SoakBuffers&, const Request&);
};

constexpr int32_t kListCounts[] = {0, 1, 2, 7, -1, INT_MIN};
constexpr int32_t kCapacities[] = {1, 23, 64, 256, 4096, int32_t(hostile::kDataFillLimit)};
constexpr int32_t kOtherCommands[] = {model::CMD_RESET, model::CMD_START_ACQUISITION,
                                      model::CMD_STOP_ACQUISITION, 0, -1, INT_MIN, 2006};

int32_t ListCount(hostile::Random& r, int32_t capacity)
{
    return r.Percent(15) ? capacity : r.Pick(kListCounts);
}

void NoInputs(SoakBuffers&, hostile::Random&, Request&) {}

void FillInput(uint8_t* bytes, size_t n, uint32_t seed)
{
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 31);
}

// An Invoke with the reply record k of capacity bytes among records that carry data of their own.
void PrepareInvoke(SoakBuffers& b, hostile::Random& r, Request& q, int32_t cmd, int32_t k)
{
    q.output = Output::CopyBack;
    q.id = cmd;
    q.k = k;
    q.capacity = r.Pick(kCapacities);
    FillInput(b.input.bytes, sizeof(b.input.bytes), uint32_t(r.Next()));
    CmdParam* records = b.Records();
    q.n = 2 + int32_t(r.Below(7));  // 2 .. 8
    if (k >= q.n)
        q.n = k + 1;
    uint32_t used = 0;
    for (int32_t i = 0; i < q.n; ++i) {
        if (i == k) {
            records[i] = model::BlobParam(b.data.bytes, q.capacity);
        } else if (r.Percent(50)) {
            const uint32_t len = std::min<uint32_t>(r.Below(2000), sizeof(b.input.bytes) - used);
            records[i] = model::BlobParam(b.input.bytes + used, int32_t(len));
            used += len;
        } else {
            records[i] = model::ValueParam(r.Edge());
        }
    }
}

int32_t CallInvoke(IDetector* d, SoakBuffers& b, const Request& q)
{
    return d->Invoke(q.id, b.Records(), q.n);
}

constexpr SoakCall kSoakCalls[] = {
    {"SendBlock", Mailbox::SendBlock,
     [](SoakBuffers& b, hostile::Random& r, Request&) {
         FillInput(b.block.bytes, sizeof(b.block.bytes), uint32_t(r.Next()));
     },
     [](IDetector* d, SoakBuffers& b, const Request&) {
         d->SendBlock(reinterpret_cast<const BlockData*>(b.block.bytes));
         return kNoResult;
     }},
    {"GetAttr", Mailbox::GetAttr,
     [](SoakBuffers&, hostile::Random& r, Request& q) {
         q.output = Output::Value;
         q.id = r.Percent(50) ? r.Edge() : model::ATTR_EXPOSURE_MS;
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->GetAttr(q.id, reinterpret_cast<AttrValue*>(b.value.bytes));
     }},
    {"SetAttr", Mailbox::SetAttr,
     [](SoakBuffers& b, hostile::Random& r, Request& q) {
         q.id = r.Edge();
         FillInput(b.value.bytes, sizeof(b.value.bytes), uint32_t(r.Next()));
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->SetAttr(q.id, reinterpret_cast<const AttrValue*>(b.value.bytes));
     }},
    {"Invoke", Mailbox::Invoke,
     [](SoakBuffers& b, hostile::Random& r, Request& q) {
         switch (r.Below(5)) {
         case 0: PrepareInvoke(b, r, q, model::CMD_READ_CALIBRATION, 0); break;
         case 1: PrepareInvoke(b, r, q, model::CMD_READ_DEFECT_MAP, 2); break;
         case 2: PrepareInvoke(b, r, q, r.Pick(kOtherCommands), -1); break;
         case 3:  // the commands with reply data, with no record behind the one it fills
             q.output = Output::CopyBack;
             q.id = r.Percent(50) ? model::CMD_READ_CALIBRATION : model::CMD_READ_DEFECT_MAP;
             q.k = model::ReplyRecord(q.id);
             q.n = q.k + 1;
             q.capacity = r.Pick(kCapacities);
             for (int32_t i = 0; i < q.k; ++i)
                 b.Records()[i] = model::ValueParam(0);
             b.Records()[q.k] = model::BlobParam(b.data.bytes, q.capacity);
             break;
         default:  // no records at all
             q.output = Output::CopyBack;
             q.id = r.Percent(50) ? model::CMD_READ_CALIBRATION : r.Edge();
             q.n = r.Percent(50) ? 0 : INT_MIN;
             break;
         }
     },
     CallInvoke},
    {"Signal", Mailbox::Signal, NoInputs,
     [](IDetector* d, SoakBuffers&, const Request&) { return d->Signal(); }},
    {"GetAttrCount", Mailbox::GetAttrCount,
     [](SoakBuffers&, hostile::Random&, Request& q) { q.output = Output::Count; },
     [](IDetector* d, SoakBuffers& b, const Request&) {
         return d->GetAttrCount(reinterpret_cast<int32_t*>(b.count.bytes));
     }},
    {"GetAttrIDList", Mailbox::GetAttrIDList,
     [](SoakBuffers&, hostile::Random& r, Request& q) {
         q.output = Output::Ids;
         q.n = ListCount(r, MAX_ATTR_IDS);
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->GetAttrIDList(reinterpret_cast<int32_t*>(b.ids.bytes), q.n);
     }},
    {"GetAttrInfo", Mailbox::GetAttrInfo,
     [](SoakBuffers&, hostile::Random& r, Request& q) {
         q.output = Output::Info;
         q.id = r.Edge();
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->GetAttrInfo(q.id, reinterpret_cast<AttrInfo*>(b.info.bytes));
     }},
    {"GetCommandCount", Mailbox::GetCommandCount,
     [](SoakBuffers&, hostile::Random&, Request& q) { q.output = Output::Count; },
     [](IDetector* d, SoakBuffers& b, const Request&) {
         return d->GetCommandCount(reinterpret_cast<int32_t*>(b.count.bytes));
     }},
    {"GetCommandInfoList", Mailbox::GetCommandInfoList,
     [](SoakBuffers&, hostile::Random& r, Request& q) {
         q.output = Output::Commands;
         q.n = ListCount(r, MAX_COMMAND_INFOS);
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->GetCommandInfoList(reinterpret_cast<CommandInfo*>(b.commands.bytes), q.n);
     }},
    {"GetCmdParamCount", Mailbox::GetCmdParamCount,
     [](SoakBuffers&, hostile::Random& r, Request& q) {
         q.output = Output::Count;
         q.id = r.Edge();
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->GetCmdParamCount(q.id, reinterpret_cast<int32_t*>(b.count.bytes));
     }},
    {"GetCmdParamInfo", Mailbox::GetCmdParamInfo,
     [](SoakBuffers&, hostile::Random& r, Request& q) {
         q.output = Output::Params;
         q.id = r.Edge();
         q.n = ListCount(r, MAX_CMD_PARAM_INFOS);
     },
     [](IDetector* d, SoakBuffers& b, const Request& q) {
         return d->GetCmdParamInfo(q.id, reinterpret_cast<CmdParamInfo*>(b.params.bytes), q.n);
     }},
};

static_assert(OneRowPerMailbox(kSoakCalls),
              "one soak call per mailbox, in the mailbox table's order");

// What the copy-back leaves in the caller's buffer of record k, for the reply the answer laid out
// and the nParCount the proxy read: untouched, zeroed, or len reply bytes from offset on.
struct CopyBack
{
    enum Kind
    {
        Untouched,
        Zeroed,
        Data
    } kind = Untouched;
    uint32_t offset = 0;
    uint32_t len = 0;
};

CopyBack ExpectedCopyBack(const Answer& a, int32_t k, int32_t capacity)
{
    const int32_t count = a.first.count;
    if (count < k + 1)
        return {};
    uint64_t offset = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
    for (int32_t i = 0; i <= k; ++i) {
        if (offset > region::kParamsSize)
            return {CopyBack::Zeroed};
        const hostile::ReplyRecordDraw& r = a.records[i];
        const bool hasData = r.type == PARAM_BLOB && r.len != 0;
        if (hasData && (r.len < 0 || offset + uint64_t(r.len) > region::kParamsSize))
            return {CopyBack::Zeroed};
        if (i == k) {
            if (!hasData)
                return {};
            if (uint32_t(r.len) > uint32_t(capacity))
                return {CopyBack::Zeroed};
            return {CopyBack::Data, uint32_t(offset), uint32_t(r.len)};
        }
        if (hasData)
            offset += uint64_t(r.len);
    }
    return {};
}

bool Matches(const uint8_t* buffer, int32_t capacity, const CopyBack& c, uint32_t fill)
{
    switch (c.kind) {
    case CopyBack::Untouched: return AllBytes(buffer, size_t(capacity), kUntouched);
    case CopyBack::Zeroed: return AllBytes(buffer, size_t(capacity), 0);
    case CopyBack::Data:
        for (uint32_t j = 0; j < c.len; ++j)
            if (buffer[j] != hostile::DataByte(fill, c.offset + j))
                return false;
        return AllBytes(buffer + c.len, size_t(capacity) - c.len, kUntouched);
    }
    return false;
}

std::string Describe(const CopyBack& c)
{
    switch (c.kind) {
    case CopyBack::Untouched: return "its own bytes";
    case CopyBack::Zeroed: return "zeros";
    case CopyBack::Data:
        return std::to_string(c.len) + " reply bytes from " + std::to_string(c.offset);
    }
    return {};
}

std::string Describe(const uint8_t* buffer, int32_t capacity)
{
    if (AllBytes(buffer, size_t(capacity), kUntouched))
        return "its own bytes";
    if (AllBytes(buffer, size_t(capacity), 0))
        return "zeros";
    return "other bytes";
}

// Each byte as the answer or its rewrite wrote it: a copy may meet the rewrite half way.
bool FilledFrom(const uint8_t* bytes, size_t n, const Answer& a)
{
    for (size_t j = 0; j < n; ++j)
        if (bytes[j] != hostile::FillByte(a.first.fill, uint32_t(j)) &&
            bytes[j] != hostile::FillByte(a.second.fill, uint32_t(j)))
            return false;
    return true;
}

// Bytes of both writings in one copy.
bool Torn(const uint8_t* bytes, size_t n, const Answer& a)
{
    bool first = false, second = false;
    for (size_t j = 0; j < n && !(first && second); ++j) {
        const uint8_t f = hostile::FillByte(a.first.fill, uint32_t(j));
        const uint8_t s = hostile::FillByte(a.second.fill, uint32_t(j));
        first = first || (bytes[j] == f && f != s);
        second = second || (bytes[j] == s && f != s);
    }
    return first && second;
}

size_t Clamp(int32_t n, int32_t capacity)
{
    return n <= 0 ? 0 : size_t(std::min(n, capacity));
}

// The bytes of the buffers the call may write, from the start of the block.
struct Span
{
    size_t offset = 0;
    size_t size = 0;
};

template <size_t N>
Span SpanOf(const SoakBuffers& all, const Guarded<N>& g, size_t size)
{
    return {size_t(g.bytes - reinterpret_cast<const uint8_t*>(&all)), size};
}

Span OutputSpan(const SoakBuffers& b, const Request& q)
{
    switch (q.output) {
    case Output::None: return {};
    case Output::Value: return SpanOf(b, b.value, ATTR_VALUE_SIZE);
    case Output::Info: return SpanOf(b, b.info, ATTR_INFO_SIZE);
    case Output::Count: return SpanOf(b, b.count, sizeof(int32_t));
    case Output::Ids: return SpanOf(b, b.ids, sizeof(int32_t) * Clamp(q.n, MAX_ATTR_IDS));
    case Output::Commands:
        return SpanOf(b, b.commands, COMMAND_INFO_SIZE * Clamp(q.n, MAX_COMMAND_INFOS));
    case Output::Params:
        return SpanOf(b, b.params, CMD_PARAM_INFO_SIZE * Clamp(q.n, MAX_CMD_PARAM_INFOS));
    case Output::CopyBack: return q.k < 0 ? Span{} : SpanOf(b, b.data, size_t(q.capacity));
    }
    return {};
}

// Whether the bytes outside span are as they were: size bytes of two copies of the buffers.
bool OnlySpanChanged(const void* before, const void* after, size_t size, const Span& span)
{
    const auto* b0 = static_cast<const uint8_t*>(before);
    const auto* b1 = static_cast<const uint8_t*>(after);
    const size_t end = span.offset + span.size;
    return std::memcmp(b0, b1, span.offset) == 0 &&
           std::memcmp(b0 + end, b1 + end, size - end) == 0;
}

// The checks of one call: its result and its outputs against the answer, and every other byte
// of the buffers against the copy taken before the call. Empty when all is well.
std::string CheckCall(const SoakCall& c, const Request& q, const Answer& a, int32_t result,
                      const SoakBuffers& before, const SoakBuffers& after)
{
    if (c.box != Mailbox::SendBlock && !OneOf(result, a.first.result, a.second.result))
        return "result " + std::to_string(result) + " was never written (" +
               std::to_string(a.first.result) + ", " + std::to_string(a.second.result) + ")";
    const Span out = OutputSpan(after, q);
    if (!OnlySpanChanged(&before, &after, sizeof(SoakBuffers), out))
        return "a byte outside the call's outputs changed";
    const uint8_t* o = reinterpret_cast<const uint8_t*>(&after) + out.offset;
    switch (q.output) {
    case Output::None: return {};
    case Output::Count: {
        int32_t count;
        std::memcpy(&count, o, sizeof(count));
        return OneOf(count, a.first.count, a.second.count)
                   ? std::string()
                   : "count " + std::to_string(count) + " was never written";
    }
    case Output::CopyBack: {
        if (out.size == 0)
            return {};
        // Reply data comes back only with a result of 0.
        const CopyBack expected =
            result == ERR_OK ? ExpectedCopyBack(a, q.k, q.capacity) : CopyBack();
        if (!Matches(o, q.capacity, expected, a.first.fill))
            return "the reply buffer holds " + Describe(o, q.capacity) + ", not " +
                   Describe(expected);
        g_coverage.copied += expected.kind == CopyBack::Data;
        g_coverage.zeroed += expected.kind == CopyBack::Zeroed;
        return {};
    }
    default:
        if (!FilledFrom(o, out.size, a))
            return "an output byte was never written by the service";
        g_coverage.torn += Torn(o, out.size, a);
        return {};
    }
}

// The rows of the operation table under hostility: their results as drawn, and no byte of the
// table's buffers written but the outputs of the row's own mailbox.
struct GuardedTableBuffers
{
    uint8_t front[kGuardBytes];
    Buffers b;
    uint8_t back[kGuardBytes];
};

Span TableOutputSpan(Mailbox box)
{
    const size_t base = offsetof(GuardedTableBuffers, b);
    switch (box) {
    case Mailbox::GetAttr: return {base + offsetof(Buffers, value), sizeof(AttrValue)};
    case Mailbox::GetAttrInfo: return {base + offsetof(Buffers, info), sizeof(AttrInfo)};
    case Mailbox::GetAttrCount:
    case Mailbox::GetCommandCount:
    case Mailbox::GetCmdParamCount: return {base + offsetof(Buffers, count), sizeof(int32_t)};
    case Mailbox::GetAttrIDList: return {base + offsetof(Buffers, ids), sizeof(Buffers::ids)};
    case Mailbox::GetCommandInfoList:
        return {base + offsetof(Buffers, commands), sizeof(Buffers::commands)};
    case Mailbox::GetCmdParamInfo:
        return {base + offsetof(Buffers, params), sizeof(Buffers::params)};
    default: return {};
    }
}

std::string CheckTableRow(const OperationCase& row, const Answer& a, int32_t result,
                          const GuardedTableBuffers& before, const GuardedTableBuffers& after)
{
    if (result != CallResult(row.box, a.first.result) &&
        result != CallResult(row.box, a.second.result))
        return "result " + std::to_string(result) + " was never written";
    const Span out = TableOutputSpan(row.box);
    if (!OnlySpanChanged(&before, &after, sizeof(GuardedTableBuffers), out))
        return "a byte outside the row's outputs changed";
    if (out.size == 0)
        return {};
    const uint8_t* o = reinterpret_cast<const uint8_t*>(&after) + out.offset;
    if (out.size == sizeof(int32_t)) {
        int32_t count;
        std::memcpy(&count, o, sizeof(count));
        return OneOf(count, a.first.count, a.second.count) ? std::string()
                                                           : "count was never written";
    }
    // The row asks for a few records: they hold what the service wrote, the rest is untouched.
    for (size_t j = 0; j < out.size; ++j) {
        const uint8_t v = o[j];
        if (v != kUntouched && v != hostile::FillByte(a.first.fill, uint32_t(j)) &&
            v != hostile::FillByte(a.second.fill, uint32_t(j)))
            return "an output byte was never written by the service";
    }
    return {};
}

// One lock side's share of the soak: its own mailboxes, so that it knows each exchange's index.
class SoakThread
{
public:
    SoakThread(IDetector* d, uint64_t seed, bool writeSide, std::atomic<uint32_t>& total)
        : m_d(d), m_seed(seed), m_write(writeSide), m_total(total),
          m_rng(seed ^ (writeSide ? 0x57u : 0x52u)), m_buffers(new SoakBuffers),
          m_before(new SoakBuffers)
    {
    }
    void Run(uint32_t exchanges, uint32_t limitMs)
    {
        Stopwatch watch;
        while (m_total.load() < exchanges && watch.ElapsedMs() < limitMs) {
            if (m_rng.Percent(10))
                RunTableRow();
            else
                RunSoakCall();
        }
    }
    uint32_t Exchanges() const
    {
        uint32_t n = 0;
        for (uint32_t e : m_exchanges)
            n += e;
        return n;
    }
    uint32_t Exchanges(Mailbox box) const { return m_exchanges[static_cast<int>(box)]; }

private:
    Answer Next(Mailbox box, const hostile::RequestShape& request = hostile::RequestShape())
    {
        ++m_total;
        return hostile::DrawAnswer(m_seed, box, m_exchanges[static_cast<int>(box)]++, request);
    }
    // The Invoke row is left to the soak's own Invoke calls: an Invoke answer depends on the
    // request's records, which only those know.
    template <class Row>
    const Row& PickOnMySide(std::span<const Row> rows, bool withInvoke)
    {
        for (;;) {
            const Row& row = rows[m_rng.Below(uint32_t(rows.size()))];
            if (WriteSide(row.box) == m_write && (withInvoke || row.box != Mailbox::Invoke))
                return row;
        }
    }
    void RunSoakCall()
    {
        const SoakCall& c = PickOnMySide<SoakCall>(kSoakCalls, true);
        m_buffers->Reset();
        Request q;
        c.prepare(*m_buffers, m_rng, q);
        std::memcpy(m_before.get(), m_buffers.get(), sizeof(SoakBuffers));
        const Answer a = Next(c.box, hostile::ShapeOf(m_buffers->Records(), q.n));
        const int32_t result = c.call(m_d, *m_buffers, q);
        const std::string fault = CheckCall(c, q, a, result, *m_before, *m_buffers);
        if (!fault.empty())
            g_faults.Add(std::string(c.name) + " #" +
                         std::to_string(m_exchanges[static_cast<int>(c.box)] - 1) + ": " + fault);
    }
    void RunTableRow()
    {
        const OperationCase& row = PickOnMySide<OperationCase>(ValidCalls(), false);
        GuardedTableBuffers& now = m_table[0];
        GuardedTableBuffers& before = m_table[1];
        std::memset(now.front, kGuard, sizeof(now.front));
        std::memset(now.back, kGuard, sizeof(now.back));
        now.b = Buffers();
        now.b.value = model::EncodeValue(model::Value::Integer(300));
        before = now;
        const Answer a = Next(row.box);
        const int32_t result = row.call(m_d, now.b);
        const std::string fault = CheckTableRow(row, a, result, before, now);
        if (!fault.empty())
            g_faults.Add(std::string("row ") + row.name + ": " + fault);
    }

    IDetector* m_d;
    uint64_t m_seed;
    bool m_write;
    std::atomic<uint32_t>& m_total;
    hostile::Random m_rng;
    std::unique_ptr<SoakBuffers> m_buffers;
    std::unique_ptr<SoakBuffers> m_before;
    std::unique_ptr<GuardedTableBuffers[]> m_table{new GuardedTableBuffers[2]};
    uint32_t m_exchanges[kMailboxCount] = {};
};

class Hostile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadDriverModule());
        g_faults.Clear();
        g_events.Reset(m_seed);
        m_dir = FreshWorkDirForTest();
    }
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
    }

    const uint64_t m_seed = Seed();
    std::wstring m_dir;
    IDetector* m_detector = nullptr;
};

TEST_F(Hostile, EveryResultAndOutputIsTheProxysOrTheServicesAndNothingElseIsWritten)
{
    SCOPED_TRACE("DETPROXY_HOSTILE_SEED=" + std::to_string(m_seed));
    WriteScenario(m_dir, "hostile_seed = " + std::to_string(m_seed) + "\n");
    m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), CheckingCallback, 0, 0);
    ASSERT_NE(m_detector, nullptr);
    Stopwatch watch;

    std::atomic<uint32_t> total{0};
    SoakThread writer(m_detector, m_seed, true, total);
    SoakThread reader(m_detector, m_seed, false, total);
    std::thread w([&] { writer.Run(kExchanges, kExchangeLimitMs); });
    std::thread r([&] { reader.Run(kExchanges, kExchangeLimitMs); });
    w.join();
    r.join();
    const uint32_t exchanges = writer.Exchanges() + reader.Exchanges();
    EXPECT_GE(exchanges, kExchanges) << "in " << watch.ElapsedMs() << " ms";
    for (const MailboxInfo& m : kMailboxes)
        EXPECT_GE(writer.Exchanges(m.box) + reader.Exchanges(m.box), kExchanges / 50) << m.name;
    EXPECT_TRUE(WaitUntil([] { return g_events.hostileCount.load() >= kEvents; }, kEventLimitMs))
        << g_events.hostileCount.load() << " events";
    g_faults.Report();
    EXPECT_GT(g_coverage.copied.load(), 0u);
    EXPECT_GT(g_coverage.zeroed.load(), 0u);
    EXPECT_GT(g_coverage.images.load(), 0u);

    // Back to honest through the mailbox: the service counted exactly the exchanges made.
    ASSERT_EQ(m_detector->Invoke(model::CMD_END_HOSTILITY, nullptr, 0), ERR_OK);
    const Lines service = LogMessages(ServiceLog(m_dir));
    EXPECT_TRUE(ContainsText(service, "hostile scenario, seed " + std::to_string(m_seed)));
    EXPECT_TRUE(ContainsText(service, "hostile scenario ended by command 9002 after " +
                                          std::to_string(exchanges) + " answers"));

    // Every event the service let go to the proxy arrived once, in order; none it withdrew did.
    platform::SleepMs(100);
    std::vector<uint32_t> delivered;
    {
        std::lock_guard<std::mutex> guard(g_events.lock);
        delivered = g_events.hostile;
    }
    ASSERT_FALSE(delivered.empty());
    std::vector<uint32_t> expected;
    for (uint32_t e = 0; e <= delivered.back(); ++e) {
        const hostile::Event draw = hostile::DrawEvent(m_seed, e);
        if (draw.flag == 1 || draw.deliver)
            expected.push_back(e);
    }
    EXPECT_EQ(delivered, expected);

    // A normal exchange of every operation works, and so do the detector's own events.
    ExpectEveryOperationAnswered(m_detector);
    int32_t count = -1;
    EXPECT_EQ(m_detector->GetAttrCount(&count), ERR_OK);
    EXPECT_EQ(count, 11);
    CmdParam start[4];
    model::WriteAcquisitionParams({3, 64, 32, 10}, start);
    // The attributes back to their defaults (the exchanges above set an exposure), so that the
    // frames are the bare test pattern.
    ASSERT_EQ(m_detector->Invoke(model::CMD_RESET, nullptr, 0), ERR_OK);
    ASSERT_EQ(m_detector->Invoke(model::CMD_START_ACQUISITION, start, 4), ERR_OK);
    EXPECT_TRUE(WaitUntil(
        [] {
            std::lock_guard<std::mutex> guard(g_events.lock);
            return std::count(g_events.honestCodes.begin(), g_events.honestCodes.end(),
                              model::EVENT_ACQUISITION_ENDED) == 1;
        },
        5000));
    {
        std::lock_guard<std::mutex> guard(g_events.lock);
        EXPECT_GE(std::count(g_events.honestCodes.begin(), g_events.honestCodes.end(), EVENT_IMAGE),
                  1);
        EXPECT_EQ(g_events.honestMismatches, 0);
    }
    g_faults.Report();
    RecordProperty("copied", int(g_coverage.copied.load()));
    RecordProperty("zeroed", int(g_coverage.zeroed.load()));
    RecordProperty("torn", int(g_coverage.torn.load()));
    RecordProperty("exchanges", int(exchanges));
    RecordProperty("events", int(delivered.size()));
    RecordProperty("ms", int(watch.ElapsedMs()));
}

}  // namespace
