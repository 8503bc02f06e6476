// The simulator's watch of the proxy's beat. A proxy whose beat has not moved for the gone limit
// is gone (killed, crashed): the simulator then closes the region and ends, so that the work
// directory is free for a new proxy. The proxy beats about every 125 ms. A simulator that was
// held up itself (suspended, a debugger) judges on a fresh period, as the proxy's monitor does.
#ifndef DAVREL_PROXY_WATCH_H
#define DAVREL_PROXY_WATCH_H

#include "protocol/peer_silence.h"

#include <algorithm>
#include <cstdint>

class ProxyWatch
{
public:
    static constexpr int64_t kDefaultGoneMs = 5000;
    // The proxy starts beating only once it has seen our first beat, and waits for that this
    // long before it gives up: until then its beat stands still and says nothing.
    static constexpr uint32_t kStartUpWaitMs = 15000;
    // A look this long after the previous one: the simulator was held up. The proxy's monitor
    // allows its own loop as much.
    static constexpr uint32_t kLatenessMs = 1500;

    // goneMs of 0 or less: the proxy is never taken for gone.
    ProxyWatch(int64_t goneMs, int32_t beat, uint32_t now)
        : m_goneMs(goneMs), m_lastBeat(beat), m_seenAt(now), m_lastLookAt(now)
    {
    }
    // Our first beat: the proxy's silence counts from here.
    void FirstBeat(uint32_t now) { m_seenAt = now; }
    // One look per turn of the loop; true once the proxy is gone. Before our first beat
    // (beating false) the proxy's start-up wait is allowed on top of the limit.
    bool Gone(int32_t beat, bool beating, uint32_t now)
    {
        const uint32_t lateness = ElapsedBetween(m_lastLookAt, now);
        m_lastLookAt = now;
        if (beat != m_lastBeat) {
            m_lastBeat = beat;
            m_seenAt = now;
            return false;
        }
        if (m_goneMs <= 0)
            return false;
        const uint64_t limit = uint64_t(m_goneMs) + (beating ? 0 : kStartUpWaitMs);
        const SilenceBounds bounds{kLatenessMs, uint32_t(std::min<uint64_t>(limit, UINT32_MAX))};
        return SilentTooLong(lateness, m_seenAt, bounds, [now] { return now; });
    }
    uint32_t SilentMs(uint32_t now) const { return ElapsedBetween(m_seenAt, now); }

private:
    int64_t m_goneMs;
    int32_t m_lastBeat;
    uint32_t m_seenAt;      // when the proxy's beat last moved, or its period began
    uint32_t m_lastLookAt;
};

#endif
