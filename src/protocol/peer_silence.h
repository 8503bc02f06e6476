// The judgement of a peer whose beat stands still, by a watcher that may itself be held up
// (suspended, stopped in a debugger, starved on a loaded machine). Both sides watch with it:
// the proxy's heartbeat monitor and the service's watch of the proxy.
#ifndef DETPROXY_PROTOCOL_PEER_SILENCE_H
#define DETPROXY_PROTOCOL_PEER_SILENCE_H

#include "util/elapsed.h"

#include <cstdint>

struct SilenceBounds
{
    uint32_t latenessMs;  // a look this long after the watcher's previous one was held up
    uint32_t silenceMs;   // a peer silent for longer is gone
};

// Whether the peer, last seen to beat at peerSeenTick, has been silent too long. lateness is
// how long since the watcher's previous look. A late watcher grants the peer a fresh period
// from now instead: the time in which nobody watched is no silence of the peer. The period
// starts at this reading of the clock, so a hold-up later in the same look cannot end it.
template <class Clock>
bool SilentTooLong(uint32_t lateness, uint32_t& peerSeenTick, SilenceBounds bounds, Clock now)
{
    if (lateness > bounds.latenessMs) {
        peerSeenTick = now();
        return false;
    }
    return ElapsedBetween(peerSeenTick, now()) > bounds.silenceMs;
}

#endif
