// Writes the seed corpora of the binary fuzz targets, a handful of meaningful inputs each, into
// the folder given (tests/fuzz/corpus). Usage: make_seeds <corpus folder>
#include "copy_back_input.h"
#include "event_input.h"
#include "heartbeat_input.h"
#include "pack_input.h"
#include "support/format.h"

#include "detproxy/detproxy.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Set once by main before the first Save, which builds each seed's path from it.
std::filesystem::path g_root;
bool g_ok = true;

// Each input's own Visit drives the writer, so the order of fields there is the order in the seed
// file; after a change to a Visit the corpus has to be written again. The input is taken by value
// because Visit is not const and callers pass temporaries.
template <class Input>
void Save(const char* target, const char* name, Input input)
{
    FuzzWriter writer;
    input.Visit(writer);
    const std::filesystem::path folder = g_root / target;
    std::filesystem::create_directories(folder);
    // The &= evaluates the save even after an earlier failure, so one bad seed doesn't stop the
    // rest and the failure still reaches main.
    g_ok &= writer.Save((folder / name).string());
}

constexpr int32_t kValue = 7;  // a self-contained record's type

CopyBackInput Reply(uint8_t command, std::vector<CopyBackCaller> caller, int32_t replyCount,
                    uint16_t areaSize, std::vector<CopyBackReplyRecord> reply)
{
    CopyBackInput in;
    in.command = command;
    in.callerCount = int8_t(caller.size());
    in.caller = std::move(caller);
    in.replyCount = replyCount;
    in.areaSize = areaSize;
    in.reply = std::move(reply);
    return in;
}

void CopyBackSeeds()
{
    const CopyBackCaller buffer256{PARAM_BLOB, 256, 0};
    const CopyBackCaller value{kValue, 0, 1};
    Save("copy_back", "calibration_fits", Reply(0, {buffer256}, 1, 4096, {{PARAM_BLOB, 100, 0}}));
    Save("copy_back", "calibration_longer_than_buffer",
         Reply(0, {buffer256}, 1, 4096, {{PARAM_BLOB, 300, 0}}));
    // 200 data bytes end exactly at 736 only while CMD_PARAM_SIZE is 536. This seed and the next
    // use literal sizes, so both must move if the record size changes.
    Save("copy_back", "calibration_ends_at_area_end",
         Reply(0, {buffer256}, 1, 736, {{PARAM_BLOB, 200, 0}}));
    Save("copy_back", "calibration_one_past_area_end",
         Reply(0, {buffer256}, 1, 736, {{PARAM_BLOB, 201, 0}}));
    Save("copy_back", "defect_map_fits",
         Reply(1, {value, value, {PARAM_BLOB, 64, 0}}, 3, 4096,
               {{kValue, 0, 0}, {PARAM_BLOB, 10, 0}, {PARAM_BLOB, 40, 0}}));
    // The layout stops at record 1, before the record 2 that this command copies from, so the
    // result is Malformed and the caller's 64 bytes are zeroed.
    Save("copy_back", "defect_map_negative_len",
         Reply(1, {value, value, {PARAM_BLOB, 64, 0}}, 3, 4096,
               {{kValue, 0, 0}, {PARAM_BLOB, -1, 0}, {PARAM_BLOB, 40, 0}}));
    Save("copy_back", "huge_count", Reply(0, {buffer256}, INT_MAX, 4096, {{PARAM_BLOB, 8, 0}}));
    // The three lengths add up to 2^32 + 2, which is 2 in 32 bits; a sum kept that narrow would
    // seem to fit the area.
    Save("copy_back", "lengths_that_wrap",
         Reply(1, {value, value, {PARAM_BLOB, 64, 0}}, 3, 8192,
               {{PARAM_BLOB, INT_MAX, 0}, {PARAM_BLOB, INT_MAX, 0}, {PARAM_BLOB, 4, 0}}));
    Save("copy_back", "other_command", Reply(2, {buffer256}, 1, 4096, {{PARAM_BLOB, 100, 0}}));
}

PackInput Pack(uint16_t areaSize, int32_t count, std::vector<PackCallerRecord> records)
{
    PackInput in;
    in.areaSize = areaSize;
    in.count = count;
    in.records = std::move(records);
    return in;
}

void PackSeeds()
{
    const PackCallerRecord value{kValue, 0x01020304, 1, kKeep, 0};
    // The value record has a non-zero nLen but no data, since only blobs carry any. The empty blob
    // may have a null pointer.
    Save("pack", "values_and_blobs",
         Pack(8192, 4, {value, {PARAM_BLOB, 10, 0}, {PARAM_BLOB, 0, 1}, {PARAM_BLOB, 7, 0}}));
    Save("pack", "exact_fit", Pack(2000, 1, {{PARAM_BLOB, 2000 - CMD_PARAM_SIZE, 0}}));
    Save("pack", "one_byte_over", Pack(2000, 1, {{PARAM_BLOB, 2001 - CMD_PARAM_SIZE, 0}}));
    // Record 0 overflows the area, yet the expected result is ERR_INVALID_PARAM for record 1: a
    // bad blob outranks the overflow, so reading must go on past it.
    Save("pack", "bad_blob_behind_overflow",
         Pack(4096, 2, {{PARAM_BLOB, 60000, 0}, {PARAM_BLOB, -1, 0}}));
    Save("pack", "null_data", Pack(4096, 2, {value, {PARAM_BLOB, 5, 1}}));
    Save("pack", "count_beyond_area", Pack(4096, 1000, {{PARAM_BLOB, 1, 0}}));
    // Packing must use the values as read: record 0 contributes 100 bytes, although its length
    // becomes 4196 right afterwards.
    Save("pack", "changed_after_read",
         Pack(8192, 4,
              {{PARAM_BLOB, 100, 0, kLengthGrows, 4096},
               {kValue, 0, 1, kTypeFlips, INT_MAX},
               {PARAM_BLOB, 8, 0, kDataCleared, 0},
               {PARAM_BLOB, 8, 0, kDataElsewhere, 0}}));
}

EventInput Event(uint8_t codeChoice, int32_t dataLen, int32_t dim1, int32_t dim2,
                 uint8_t callback = kReturns)
{
    EventInput in;
    in.codeChoice = codeChoice;
    // Used only when codeChoice is 3 or more.
    in.code = 4711;
    in.values[0] = 1;
    in.values[1] = 2;
    in.values[2] = 3;
    in.values[3] = 4;
    in.dataLen = dataLen;
    in.callback = callback;
    in.header[0] = dim1;
    in.header[1] = dim2;
    in.header[3] = int32_t(0xAAAAAAAA);
    in.header[5] = int32_t(0xAAAAAAAA);
    // Marks the block pending again during the callback; delivery must still leave it freed.
    in.meanwhile[0] = 1;
    in.meanwhile[1] = EVENT_IMAGE2;
    in.meanwhile[2] = 99;
    in.info = {'f', 'r', 'a', 'm', 'e', 0};
    return in;
}

void EventSeeds()
{
    // 24 header bytes plus two images of 64 x 32 x 2 = 4096 bytes each; pImage2 must lie 4096 past
    // pImage1.
    Save("event", "image", Event(0, 24 + 2 * 64 * 32 * 2, 64, 32));
    Save("event", "image2_no_data", Event(1, 0, 2048, 2048));
    // 0x10000 x 0x10000 is 0 in 32 bits, so pImage2 equals pImage1. The negative length makes
    // pEventData null.
    Save("event", "image3_dimensions_that_wrap", Event(2, -1, 0x10000, 0x10000));
    Save("event", "plain_event", Event(3, 16, 0, 0));
    EventInput notPending = Event(0, 100, 8, 8);
    notPending.pendingChoice = 1;
    notPending.pending = 2;
    Save("event", "not_pending", notPending);
    Save("event", "callback_throws", Event(0, 100, 8, 8, kThrows));
    Save("event", "service_writes_meanwhile", Event(0, 100, 8, 8, kServiceWritesMeanwhile));
    Save("event", "no_callback", Event(0, 100, 8, 8, kNoCallback));
}

// cycles steps of pauseMs each, the service beating every beatEvery-th pause (0: never).
std::vector<HeartbeatStep> Cycles(size_t cycles, uint16_t pauseMs, size_t beatEvery)
{
    std::vector<HeartbeatStep> steps(cycles);
    for (size_t i = 0; i < cycles; ++i) {
        // Testing beatEvery first avoids a modulo by zero. Any other value beats in the very first
        // pause: 3 gives pauses 0, 3, 6.
        steps[i].pauseMs = pauseMs;
        steps[i].serviceAdvance = beatEvery && i % beatEvery == 0 ? 1 : 0;
    }
    return steps;
}

HeartbeatInput Heartbeat(uint32_t start, std::vector<HeartbeatStep> steps)
{
    HeartbeatInput in;
    in.start = start;
    in.proxyBeat = 1;
    in.serviceBeat = 1;
    in.steps = std::move(steps);
    return in;
}

void HeartbeatSeeds()
{
    Save("heartbeat", "healthy", Heartbeat(1000, Cycles(100, 31, 2)));
    // 48 pauses make 1488 ms and 49 make 1519, so the loss is due in the 49th cycle.
    Save("heartbeat", "silent_service", Heartbeat(1000, Cycles(60, 31, 0)));
    std::vector<HeartbeatStep> late = Cycles(20, 31, 1);
    // More than 1500 ms since our own last beat, so the monitor counts as late and must not report
    // a loss.
    late[10].pauseMs = 2000;
    Save("heartbeat", "late_monitor", Heartbeat(1000, late));
    std::vector<HeartbeatStep> heldUp = Cycles(60, 31, 0);
    // The clock jumps at the second reading, inside the cycle; the 1400 ms below pass before the
    // first one.
    heldUp[5].readingMs[1] = 1600;
    heldUp[30].readingMs[0] = 1400;
    Save("heartbeat", "held_up_inside_a_cycle", Heartbeat(1000, heldUp));
    // The tick starts 4096 ms before its wrap and passes it in the 82nd cycle. Our counter goes
    // from INT_MAX to INT_MIN, the service's from -2 through -1 to 0.
    HeartbeatInput wrap = Heartbeat(0xFFFFF000u, Cycles(200, 50, 3));
    wrap.proxyBeat = INT_MAX;
    wrap.serviceBeat = -2;
    Save("heartbeat", "everything_wraps", wrap);
    std::vector<HeartbeatStep> bounds = Cycles(30, 100, 1);
    // The period must be exceeded, not just reached: 99 gives no beat, the next 100 makes 199 and
    // does, then 101 beats alone.
    for (size_t i = 0; i < bounds.size(); ++i)
        bounds[i].pauseMs = uint16_t(99 + i % 3);
    Save("heartbeat", "pauses_around_the_period", Heartbeat(5, bounds));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    g_root = argv[1];
    CopyBackSeeds();
    PackSeeds();
    EventSeeds();
    HeartbeatSeeds();
    if (!g_ok)
        std::fprintf(stderr, "make_seeds: a seed could not be written\n");
    return g_ok ? 0 : 1;
}
