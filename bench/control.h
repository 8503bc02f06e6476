// The benchmark's own mapping, shared by detproxy_bench and its service: what the service is
// told to do, the raw flag and event block of the baselines, and what the service measured.
// Plain values are published by the release store of the flag written after them.
#ifndef DETPROXY_BENCH_CONTROL_H
#define DETPROXY_BENCH_CONTROL_H

#include <atomic>
#include <cstdint>
#include <string>

namespace bench {

// The service's first argument; the second is the benchmark's process id, which names the
// mapping.
enum ServiceMode : int32_t
{
    kServe = 0,     // play the service for a proxy
    kWordOnly = 1,  // the start-up baseline: open the region, store the first beat, end
};

enum PostTarget : int32_t
{
    kPostNowhere = 0,
    kPostToProxy = 1,     // the proxy's event block
    kPostToRawBlock = 2,  // Control::raw, for the bare consumer
};

struct RawEventBlock
{
    std::atomic<int32_t> nPending;  // 1: posted, 0: consumed
    int64_t stamp;                  // clock ticks at the post
};

// Clock ticks in the first 8 bytes of the event info: when the service stored the flag.
constexpr int kStampInfoOffset = 0;
// The largest extra wait of a post at a random phase, in microseconds: two event polls.
constexpr int32_t kRandomPhaseSpanUs = 2000;

struct Control
{
    // ---- Set by the benchmark ----
    std::atomic<int32_t> spin;         // 1: the service polls without pausing
    std::atomic<int32_t> replyHoldUs;  // each answer waits this long after the request was seen
    std::atomic<int32_t> stopBeating;  // 1: beat no more (loss detection)
    std::atomic<int32_t> ping;         // round trip baseline: 1 from the benchmark, 0 in answer
    // Posting: the parameters first, postLeft last (events to post, -1 without end).
    std::atomic<int32_t> postTarget;
    std::atomic<int32_t> randomPhase;  // 1: each post waits a random time once the block is free
    std::atomic<int32_t> eventCode;
    std::atomic<int32_t> dataLen;
    std::atomic<int32_t> dim1;
    std::atomic<int32_t> dim2;
    // 1: each image event's images written anew (one byte value) before the post; 2: copied from
    // frames of the simulator's pattern that the service drew before the stream.
    std::atomic<int32_t> fillImages;
    std::atomic<int32_t> postLeft;
    RawEventBlock raw;
    // ---- Set by the service ----
    int64_t lastBeatStamp;  // the beat before stopBeating took effect
    int64_t shutdownStamp;  // when nShutdown = 1 was first seen
    std::atomic<int32_t> lossMeasured;  // 1: the two stamps above are written
};

// The mapping is zero filled by the system and never constructed: that is a valid state of
// these atomics, and lock-free ones work between processes.
static_assert(std::atomic<int32_t>::is_always_lock_free);

inline std::wstring ControlName(uint32_t benchProcessId)
{
    return L"DetProxyBench-" + std::to_wstring(benchProcessId);
}

}  // namespace bench

#endif
