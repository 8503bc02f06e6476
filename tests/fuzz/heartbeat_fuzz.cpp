// The heartbeat cycle over fuzzed clock and counter sequences. Time is kept in 64 bits here and
// handed to the cycle as the wrapping 32-bit tick; it moves only when the cycle reads the clock
// and in the pauses between cycles, and the service beats only in the pauses. Checked on every
// cycle: our beat moves by one, never within 100 ms of the previous one, and in every cycle
// that comes more than 100 ms after the last; a loss comes only after more than 1500 ms without
// a change of the service's counter, never in a cycle that grants a late monitor a fresh period,
// and always once the silence the cycle can see exceeds 1500 ms.
#include "heartbeat_input.h"
#include "support/checks.h"
#include "support/format.h"

#include "proxy/heartbeat.h"

namespace {

// The bounds as the proxy's contract with the service fixes them, not as the code names them.
constexpr uint64_t kBeatPeriodMs = 100;
constexpr uint64_t kSilenceMs = 1500;
constexpr uint32_t kLateMonitorMs = 1500;

// The readings of one cycle.
struct Readings
{
    uint64_t first = 0;
    uint64_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HeartbeatInput in = Decode<HeartbeatInput>(data, size);

    uint64_t now = in.start;
    int32_t nProxyBeat = in.proxyBeat;
    int32_t nServiceBeat = in.serviceBeat;
    // As the start-up leaves them: it beat at start and took the service's first beat.
    uint32_t dwProxyBeatTick = in.start;
    uint32_t dwServiceBeatTick = in.start;
    int32_t nLastServiceBeat = nServiceBeat;

    uint64_t lastBeat = now;          // when our counter last moved
    Readings beatCycle{now, now};     // the cycle that moved it
    uint64_t lastServiceChange = now;
    Readings silenceFrom{now, now};   // the cycle from which the monitor can count the silence
    int32_t serviceSeen = nServiceBeat;

    for (const HeartbeatStep& step : in.steps) {
        now += step.pauseMs;
        if (step.serviceAdvance) {
            nServiceBeat = int32_t(uint32_t(nServiceBeat) + step.serviceAdvance);
            lastServiceChange = now;
        }

        const int32_t proxyBefore = nProxyBeat;
        const uint32_t proxyTickBefore = dwProxyBeatTick;
        Readings cycle;
        size_t reads = 0;
        bool beatSeen = false;
        uint64_t beatAt = 0;
        const auto clock = [&]() -> uint32_t {
            if (!beatSeen && nProxyBeat != proxyBefore) {
                beatSeen = true;  // stored since the previous reading, at its time
                beatAt = now;
            }
            now += reads < 5 ? step.readingMs[reads] : 0;
            if (reads++ == 0)
                cycle.first = now;
            cycle.last = now;
            return uint32_t(now);
        };
        const bool lost = HeartbeatCycle(HeartbeatWords{nProxyBeat, nServiceBeat},
                                         HeartbeatTicks{dwProxyBeatTick, dwServiceBeatTick,
                                                        nLastServiceBeat},
                                         clock);
        FUZZ_CHECK(reads > 0);
        if (!beatSeen && nProxyBeat != proxyBefore) {
            beatSeen = true;
            beatAt = now;
        }
        const uint64_t decidedAt = cycle.last;

        if (beatSeen) {
            FUZZ_CHECK(uint32_t(nProxyBeat) == uint32_t(proxyBefore) + 1u);
            FUZZ_CHECK(beatAt - lastBeat > kBeatPeriodMs);
            lastBeat = beatAt;
        } else {
            FUZZ_CHECK(cycle.first - beatCycle.last <= kBeatPeriodMs);
        }
        FUZZ_CHECK(nLastServiceBeat == nServiceBeat);

        const bool late = ElapsedBetween(proxyTickBefore, uint32_t(cycle.first)) > kLateMonitorMs;
        if (nServiceBeat != serviceSeen || late)
            silenceFrom = cycle;
        serviceSeen = nServiceBeat;
        if (lost) {
            FUZZ_CHECK(!late);
            FUZZ_CHECK(decidedAt - lastServiceChange > kSilenceMs);
            FUZZ_CHECK(decidedAt - silenceFrom.first > kSilenceMs);
        } else {
            FUZZ_CHECK(decidedAt - silenceFrom.last <= kSilenceMs);
        }
        if (beatSeen)
            beatCycle = cycle;
    }
    return 0;
}
