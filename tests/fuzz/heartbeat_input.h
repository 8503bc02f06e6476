// The input of the heartbeat target: the counters and the clock at start-up, then the monitor's
// cycles, each with the pause before it, the service's beat in that pause, and how far the
// clock moves at each of the cycle's readings (a cycle held up half-way moves it far).
#ifndef DETPROXY_FUZZ_HEARTBEAT_INPUT_H
#define DETPROXY_FUZZ_HEARTBEAT_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct HeartbeatStep
{
    uint16_t pauseMs = 0;
    uint16_t serviceAdvance = 0;  // added to the service's counter; 0: no beat
    uint16_t readingMs[5] = {};   // the clock's advance at each reading of the cycle
};

struct HeartbeatInput
{
    // The ms clock is at most 1024 x 6 x 65535 ms on from start and the service's counter at
    // most 1024 x 65535 on: neither wraps round to a value it had.
    static constexpr size_t kMaxSteps = 1024;

    uint32_t start = 0;
    int32_t proxyBeat = 0;
    int32_t serviceBeat = 0;
    std::vector<HeartbeatStep> steps;

    template <class IO>
    void Visit(IO& io)
    {
        io(start);
        io(proxyBeat);
        io(serviceBeat);
        io.Rest(steps, kMaxSteps, [](auto& io, HeartbeatStep& s) {
            io(s.pauseMs);
            io(s.serviceAdvance);
            io(s.readingMs);
        });
    }
};

#endif
