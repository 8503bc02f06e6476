// The simulator's main loop: beats, answers mailboxes, runs the detector's activity, and ends on
// the proxy's shutdown, each as the scenario says.
#ifndef DAVREL_SIMULATOR_H
#define DAVREL_SIMULATOR_H

#include "scenario.h"
#include "service_endpoint.h"
#include "util/log.h"

#include <cstdint>

// Activity of the simulated detector beyond answering mailboxes (acquisition, event scripts).
class IDetectorActivity
{
public:
    virtual ~IDetectorActivity() = default;
    // Called every loop turn with the current tick.
    virtual void Tick(ServiceEndpoint& endpoint, uint32_t now) {}
};

struct BeatSettings
{
    int64_t firstBeatDelayMs = 0;   // -1: never beat
    uint32_t intervalMs = 100;
    int64_t stopAfterMs = -1;       // stop beating this long after the first beat; -1: never
    int32_t startValue = 1;         // value of the first beat
    static BeatSettings From(const Scenario& scenario);
};

class Simulator
{
public:
    Simulator(ServiceEndpoint& endpoint, const Scenario& scenario, CLog& log,
              IServiceHandler& handler, IDetectorActivity& activity);
    // Runs until the proxy shuts down (or the proxy is gone). Returns the exit code.
    int Run();
    void StopBeating() { m_stopBeating = true; }

private:
    ServiceEndpoint& m_endpoint;
    const Scenario& m_scenario;
    CLog& m_log;
    IServiceHandler& m_handler;
    IDetectorActivity& m_activity;
    bool m_stopBeating = false;
};

#endif
