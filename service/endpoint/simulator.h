// The simulator's main loop: beats, answers mailboxes, runs the detector's activity, and ends on
// the proxy's shutdown, each as the scenario says.
#ifndef DAVREL_SIMULATOR_H
#define DAVREL_SIMULATOR_H

#include "faults/address_rewrites.h"
#include "faults/hostile_detector.h"
#include "faults/scenario.h"
#include "endpoint/service_endpoint.h"
#include "detector/simulated_detector.h"
#include "util/log.h"

#include <cstdint>
#include <memory>
#include <string>

struct BeatSettings
{
    int64_t firstBeatDelayMs = 0;   // -1: never beat
    uint32_t intervalMs = 100;
    int64_t stopAfterMs = -1;       // stop beating this long after the first beat; -1: never
    int32_t startValue = 1;         // value of the first beat
    static BeatSettings From(const Scenario& scenario);
};

// The faults the service commits while it runs, beside the per-mailbox ones.
//   hang_after_requests = N          answer N requests, then leave every request pending while
//                                    still beating and watching for the shutdown
//   exit_while_event_pending_ms = N  end the service once an event has been pending N ms, as
//                                    a crash while the client's callback runs would
//   hostile_seed = N                 the hostile scenario (hostile_detector.h)
//   rewrite_image_addresses = 1      address words overwritten during callbacks (address_rewrites.h)
// Owns the simulated detector, and asks it each turn whether a client wants the beat stopped.
class Simulator
{
public:
    Simulator(ServiceEndpoint& endpoint, const Scenario& scenario, CLog& log);
    // Runs until the proxy shuts down (or the proxy is gone). Returns the exit code.
    int Run();

private:
    bool Hostile() const { return m_hostile && m_hostile->Active(); }
    // Ends the process at once, as a crash would: no answer, no clean-up.
    [[noreturn]] void Die(const std::wstring& why);
    void DieOnceAnEventIsHeld(uint32_t now);

    ServiceEndpoint& m_endpoint;
    const Scenario& m_scenario;
    CLog& m_log;
    SimulatedDetector m_detector;
    std::unique_ptr<HostileDetector> m_hostile;  // null unless the scenario is hostile
    AddressRewrites m_addressRewrites;
    const int64_t m_exitWhilePendingMs;          // -1: never
    bool m_eventPending = false;
    uint32_t m_eventPendingSince = 0;
};

#endif
