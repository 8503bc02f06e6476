// What the hostile scenario writes ("hostile_seed = N"): every answer and every event drawn from
// edge values by a small generator of our own. Each draw is a pure function of the seed and of
// the exchange's index in its mailbox (or the event's index in the stream), so that the simulator
// and a test that predicts what it wrote agree on every byte.
#ifndef DAVREL_HOSTILE_DRAWS_H
#define DAVREL_HOSTILE_DRAWS_H

#include "protocol/mailboxes.h"
#include "protocol/shared_region.h"

#include <cstddef>
#include <cstdint>

namespace hostile {

// splitmix64: one 64-bit state, every value a mix of it.
class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t n);  // 0 .. n-1; 0 for n 0
    bool Percent(uint32_t p) { return Below(100) < p; }
    int32_t Edge();  // one of kEdgeValues
    template <class T, size_t N>
    T Pick(const T (&values)[N])
    {
        return values[Below(uint32_t(N))];
    }

private:
    uint64_t m_state;
};

// The values a 32-bit word is drawn from: the extremes, their neighbours, the proxy's own codes,
// the region's and the records' sizes, and counts just past the capacities.
extern const int32_t kEdgeValues[];
extern const size_t kEdgeValueCount;

// The draws of one purpose: a stream of their own per mailbox, per event, per fill.
Random Stream(uint64_t seed, uint32_t purpose, uint32_t index);

// The bytes a fill writes over a record area: byte 'offset' of a fill. Words of edge values and
// of noise alternate, so that a byte copied to the wrong place shows.
uint8_t FillByte(uint32_t fill, uint32_t offset);
// The bytes of Invoke reply data, by their offset in the parameter area.
uint8_t DataByte(uint32_t fill, uint32_t offset);

enum class Rewrite
{
    None,
    AtOnce,  // right after the reply flag was stored, while the proxy may be copying
    Later,   // from the loop, a few ms later, unless the mailbox is answered again first
};

// One writing of a mailbox's outputs.
struct Outputs
{
    int32_t result = 0;
    int32_t count = 0;  // nCount of GetAttrCount, GetCommandCount, GetCmdParamCount; nParCount
    uint32_t fill = 0;  // the output records and blocks: FillByte(fill, offset)
};

// Invoke replies: the records written at most, and the most reply data filled per record (the
// proxy copies only data that fits its caller's buffer; larger data is never filled).
constexpr int32_t kInvokeRecords = 4;
constexpr uint32_t kDataFillLimit = 65536;
constexpr int32_t kMaxAreaRecords = int32_t(region::kParamsSize / CMD_PARAM_SIZE);

struct ReplyRecordDraw
{
    int32_t type = 0;
    int32_t len = 0;
};

struct Answer
{
    Outputs first;
    Rewrite rewrite = Rewrite::None;
    uint32_t rewriteDelayMs = 0;
    // What the rewrite leaves: any of the three may equal the first. Of Invoke only the result
    // is rewritten: nParCount is also the next request's, which a late rewrite could meet.
    Outputs second;
    int32_t inputScribble = 0;  // written over the request's own words by the answer
    // Invoke: the reply records 0 .. min(nParCount, kInvokeRecords) - 1.
    ReplyRecordDraw records[kInvokeRecords];
};

// An Invoke request as the answer sees it: the nLen of each of its first records that is a
// blob, the size of a buffer of the caller's, which a reply can aim just past.
constexpr int32_t kNoBlob = INT32_MIN;
struct RequestShape
{
    int32_t blobLens[kInvokeRecords] = {kNoBlob, kNoBlob, kNoBlob, kNoBlob};
};
RequestShape ShapeOf(const CmdParam* records, int32_t count);

// request: Invoke's request; ignored for the other mailboxes.
Answer DrawAnswer(uint64_t seed, Mailbox box, uint32_t exchange,
                  const RequestShape& request = RequestShape());
// How many reply records an Invoke answer with this nParCount writes.
int32_t InvokeRecordsWritten(int32_t count);

// eventInfo of a hostile event begins with kEventMark and the event's index; neither is ever
// rewritten, so that a callback can tell which draw it was given.
constexpr uint32_t kEventMark = 0x54534F48;  // "HOST"
constexpr size_t kEventStableInfoBytes = 8;

struct EventFields
{
    int32_t code = 0;
    int32_t values[4] = {0, 0, 0, 0};
    int32_t dataLen = 0;
};

struct Event
{
    EventFields fields;
    ImageHeader header{};  // written for every event, image or not, never rewritten
    uint32_t infoFill = 0;
    // The flag posted: 1, or another value the proxy must ignore until the service resolves it
    // after resolveDelayMs to 1 (deliver) or 0 (withdraw).
    int32_t flag = 1;
    bool deliver = true;
    uint32_t resolveDelayMs = 0;
    // Fields rewritten while the event is pending (the callback may be running).
    bool rewrite = false;
    uint32_t rewriteDelayMs = 0;
    EventFields rewritten;
    uint32_t rewrittenInfoFill = 0;
    // A flag other than 1 written over the pending 1 for holdMs, then put back; a proxy that
    // has already released the event meanwhile keeps its 0.
    int32_t holdFlag = 0;  // 0: none
    uint32_t holdDelayMs = 0;
    uint32_t holdMs = 0;
};

Event DrawEvent(uint64_t seed, uint32_t index);

// The purposes of the streams, so that no two draws share one.
enum Purpose : uint32_t
{
    kEventPurpose = 100,
    kFillPurpose = 101,
    kDataPurpose = 102,
};

}  // namespace hostile

#endif
