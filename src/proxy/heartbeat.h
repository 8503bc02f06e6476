// One cycle of the heartbeat decision, apart from the worker and the region so that it can be
// run with chosen clock readings.
#ifndef DETPROXY_PROXY_HEARTBEAT_H
#define DETPROXY_PROXY_HEARTBEAT_H

#include "protocol/peer_silence.h"
#include "protocol/region_access.h"
#include "util/elapsed.h"

#include <cstdint>

struct HeartbeatWords
{
    int32_t& nProxyBeat;          // ours, in the region
    const int32_t& nServiceBeat;  // the service's, in the region
};

struct HeartbeatTicks
{
    uint32_t& dwProxyBeatTick;
    uint32_t& dwServiceBeatTick;
    int32_t& nLastServiceBeat;
};

constexpr uint32_t kProxyBeatPeriodMs = 100;
constexpr uint32_t kMonitorLatenessMs = 1500;
constexpr uint32_t kServiceSilenceMs = 1500;

// Advances our beat at most once per period and follows the service's. Returns true when the
// service has been silent for longer than allowed. 'now' reads the millisecond clock.
template <class Clock>
bool HeartbeatCycle(HeartbeatWords words, HeartbeatTicks ticks, Clock now)
{
    // Measured once, before this cycle's own beat: how long since the monitor last ran its beat.
    const uint32_t lateness = ElapsedBetween(ticks.dwProxyBeatTick, now());
    if (lateness > kProxyBeatPeriodMs) {
        StoreRelease(words.nProxyBeat, int32_t(uint32_t(LoadAcquire(words.nProxyBeat)) + 1u));
        ticks.dwProxyBeatTick = now();
    }
    const int32_t serviceBeat = LoadAcquire(words.nServiceBeat);
    if (serviceBeat != ticks.nLastServiceBeat) {
        ticks.nLastServiceBeat = serviceBeat;
        ticks.dwServiceBeatTick = now();
    }
    return SilentTooLong(lateness, ticks.dwServiceBeatTick,
                         SilenceBounds{kMonitorLatenessMs, kServiceSilenceMs}, now);
}

#endif
