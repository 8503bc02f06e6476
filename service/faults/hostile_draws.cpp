#include "faults/hostile_draws.h"

#include "davrel/image_event.h"

#include <climits>
#include <iterator>

namespace hostile {

namespace {

constexpr uint64_t Mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr uint64_t Key(uint32_t high, uint32_t low)
{
    return (uint64_t(high) << 32) | low;
}

// nParCount of a first answer: no records, a few, the area's capacity and just past it, and
// counts whose records alone would overflow the area or wrap 32-bit arithmetic.
constexpr int32_t kInvokeCounts[] = {
    0, -1, INT_MIN, INT_MAX, 1, 1, 2, 3, 3, 3, 4, 5, 16,
    kMaxAreaRecords - 1, kMaxAreaRecords, kMaxAreaRecords + 1, 0x40000000, 0x7A000000};
constexpr int32_t kOtherRecordTypes[] = {0, -1, INT_MIN, INT_MAX, PARAM_BLOB - 1, PARAM_BLOB + 1};
constexpr int32_t kNearCapacityLengths[] = {63, 64, 65, 255, 256, 257, 4095, 4096, 4097,
                                            65535, 65536, 65537};

constexpr int32_t kImageCodes[] = {EVENT_IMAGE, EVENT_IMAGE2, EVENT_IMAGE3};
constexpr int32_t kOtherCodes[] = {
    0, -1, INT_MIN, INT_MAX, EVENT_IMAGE - 1, EVENT_IMAGE2 + 1, EVENT_IMAGE3 - 1,
    EVENT_IMAGE3 + 1, 1500, 4100, 2005};
constexpr int32_t kDims[] = {0, -1, 1, 3, INT_MIN, INT_MAX, 0x8000, 0xFFFF, 0x10000,
                             0x40000000, 2048, 4096};
// Pending values the proxy must leave alone.
constexpr int32_t kOtherFlags[] = {2, -1, INT_MIN, INT_MAX, 0x10001, 0x100};

int32_t DrawResult(Random& r, Mailbox box)
{
    return r.Percent(box == Mailbox::Invoke ? 50 : 35) ? 0 : r.Edge();
}

// A reply record's nLen: some measured from where its data would begin, some from the caller's
// buffer for it (callerLen, kNoBlob for none).
int32_t DrawLength(Random& r, uint64_t offset, int32_t callerLen)
{
    const int64_t rest = int64_t(region::kParamsSize) - int64_t(offset);
    if (callerLen != kNoBlob && r.Percent(40))
        return int32_t(int64_t(callerLen) + r.Below(3) - 1);  // one short, exact, one past
    switch (r.Below(12)) {
    case 0: return 0;
    case 1: return -1;
    case 2: return INT_MIN;
    case 3: return INT_MAX;
    case 4: return int32_t(1 + r.Below(64));
    case 5: return r.Pick(kNearCapacityLengths);
    case 6: return int32_t(rest);                   // exactly the rest of the area
    case 7: return int32_t(rest + 1);               // one byte past it
    case 8: return int32_t(0u - uint32_t(offset));  // offset + nLen wraps to 0 in 32 bits
    case 9: return r.Edge();
    default: return int32_t(1 + r.Below(4096));
    }
}

int32_t DrawDataLength(Random& r, int32_t dim1, int32_t dim2)
{
    const uint32_t image = model::ImageEventBytes(dim1, dim2);
    constexpr int32_t kHeader = int32_t(sizeof(ImageHeader));
    constexpr int32_t kArea = int32_t(region::kEventDataSize);
    const int32_t lengths[] = {0, -1, INT_MIN, INT_MAX, 1, kHeader - 1, kHeader, kHeader + 1, 100,
                               kArea - 1, kArea, kArea + 1, image ? int32_t(image) : kHeader,
                               image ? int32_t(image) : 0x10000};
    return r.Pick(lengths);
}

EventFields DrawFields(Random& r, int32_t dim1, int32_t dim2)
{
    EventFields f;
    f.code = r.Percent(50) ? r.Pick(kImageCodes) : r.Pick(kOtherCodes);
    for (int32_t& v : f.values)
        v = r.Edge();
    f.dataLen = DrawDataLength(r, dim1, dim2);
    return f;
}

}  // namespace

const int32_t kEdgeValues[] = {
    0, -1, 1, INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 0x8000, -0x8000, 0xFFFF, 0x10000,
    0x40000000,
    // the proxy's codes and the simulated detector's, as results a client would misread
    2, 5, 6, 7, 20, 38, 101, 106,
    // the capacities of the lists, the records and the region, and one past each
    MAX_ATTR_IDS, MAX_ATTR_IDS + 1, MAX_COMMAND_INFOS, MAX_COMMAND_INFOS + 1, MAX_CMD_PARAM_INFOS,
    MAX_CMD_PARAM_INFOS + 1, CMD_PARAM_SIZE, int32_t(region::kParamsSize),
    int32_t(region::kParamsSize) + 1, int32_t(region::kRegionSize)};
const size_t kEdgeValueCount = std::size(kEdgeValues);

uint64_t Random::Next()
{
    m_state += 0x9E3779B97F4A7C15ull;
    return Mix(m_state);
}

uint32_t Random::Below(uint32_t n)
{
    return n ? uint32_t(Next() % n) : 0;
}

int32_t Random::Edge()
{
    return kEdgeValues[Below(uint32_t(kEdgeValueCount))];
}

Random Stream(uint64_t seed, uint32_t purpose, uint32_t index)
{
    return Random(Mix(seed ^ Mix(Key(purpose, index))));
}

uint8_t FillByte(uint32_t fill, uint32_t offset)
{
    const uint32_t word = offset / 4;
    const uint64_t h = Mix(Key(fill, word) ^ (uint64_t(kFillPurpose) << 56));
    const uint32_t value =
        (word & 1) ? uint32_t(kEdgeValues[(h >> 8) % kEdgeValueCount]) : uint32_t(h >> 32);
    return uint8_t(value >> (8 * (offset & 3)));
}

uint8_t DataByte(uint32_t fill, uint32_t offset)
{
    const uint64_t h = Mix(Key(fill, offset / 4) ^ (uint64_t(kDataPurpose) << 56));
    return uint8_t(h >> (8 * (offset & 3)));
}

int32_t InvokeRecordsWritten(int32_t count)
{
    return count <= 0 ? 0 : count < kInvokeRecords ? count : kInvokeRecords;
}

RequestShape ShapeOf(const CmdParam* records, int32_t count)
{
    RequestShape shape;
    for (int32_t i = 0; i < count && i < kInvokeRecords; ++i) {
        const int32_t type = records[i].nType;
        const int32_t len = records[i].nLen;
        shape.blobLens[i] = type == PARAM_BLOB ? len : kNoBlob;
    }
    return shape;
}

Answer DrawAnswer(uint64_t seed, Mailbox box, uint32_t exchange, const RequestShape& request)
{
    Random r = Stream(seed, uint32_t(box), exchange);
    Answer a;
    a.first.result = DrawResult(r, box);
    a.first.fill = uint32_t(r.Next());
    a.inputScribble = r.Edge();
    if (box == Mailbox::Invoke) {
        a.first.count = r.Pick(kInvokeCounts);
        uint64_t offset =
            a.first.count > 0 ? uint64_t(CMD_PARAM_SIZE) * uint64_t(a.first.count) : 0;
        for (int32_t i = 0; i < InvokeRecordsWritten(a.first.count); ++i) {
            ReplyRecordDraw& rec = a.records[i];
            rec.type = r.Percent(70) ? int32_t(PARAM_BLOB) : r.Pick(kOtherRecordTypes);
            rec.len = DrawLength(r, offset, request.blobLens[i]);
            if (rec.type == PARAM_BLOB && rec.len > 0)
                offset += uint64_t(rec.len);
        }
    } else {
        a.first.count = r.Percent(30) ? int32_t(r.Below(20)) : r.Edge();
    }
    const uint32_t kind = r.Below(10);
    a.rewrite = kind < 4 ? Rewrite::None : kind < 7 ? Rewrite::AtOnce : Rewrite::Later;
    a.rewriteDelayMs = 1 + r.Below(4);
    a.second = a.first;
    if (a.rewrite != Rewrite::None) {
        if (r.Percent(50))
            a.second.result = DrawResult(r, box);
        if (box != Mailbox::Invoke && r.Percent(50))
            a.second.count = r.Edge();
        if (box != Mailbox::Invoke && r.Percent(70))
            a.second.fill = uint32_t(r.Next());
    }
    return a;
}

Event DrawEvent(uint64_t seed, uint32_t index)
{
    Random r = Stream(seed, kEventPurpose, index);
    Event e;
    int32_t dim1, dim2;
    if (r.Percent(10)) {
        dim1 = 2048;
        dim2 = 1024;
    } else if (r.Percent(30)) {
        dim1 = int32_t(1 + r.Below(64));
        dim2 = int32_t(1 + r.Below(64));
    } else {
        dim1 = r.Pick(kDims);
        dim2 = r.Pick(kDims);
    }
    e.header = ImageHeader{dim1, dim2, r.Edge(), uint32_t(r.Next()), r.Edge(), uint32_t(r.Next())};
    e.fields = DrawFields(r, dim1, dim2);
    e.infoFill = uint32_t(r.Next());
    if (!r.Percent(70))
        e.flag = r.Pick(kOtherFlags);
    e.deliver = r.Percent(50);
    e.resolveDelayMs = 1 + r.Below(4);
    e.rewrite = r.Percent(30);
    e.rewriteDelayMs = r.Below(3);
    e.rewritten = DrawFields(r, dim1, dim2);
    e.rewrittenInfoFill = uint32_t(r.Next());
    if (r.Percent(20))
        e.holdFlag = r.Pick(kOtherFlags);
    e.holdDelayMs = r.Below(3);
    e.holdMs = 1 + r.Below(3);
    return e;
}

}  // namespace hostile
