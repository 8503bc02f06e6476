// The simulated detector: answers the mailboxes from its attribute and command tables and runs
// its acquisition.
#ifndef DAVREL_SIMULATED_DETECTOR_H
#define DAVREL_SIMULATED_DETECTOR_H

#include "acquisition.h"
#include "scenario.h"
#include "service_endpoint.h"
#include "simulator.h"
#include "util/log.h"

class SimulatedDetector : public IServiceHandler, public IDetectorActivity
{
public:
    SimulatedDetector(const Scenario& scenario, CLog& log);
    void SetSimulator(Simulator* simulator) { m_simulator = simulator; }

    int32_t Invoke(InvokeMailbox& box) override;
    void Tick(ServiceEndpoint& endpoint, uint32_t now) override;

private:
    const Scenario& m_scenario;
    CLog& m_log;
    Simulator* m_simulator = nullptr;
    Acquisition m_acquisition;
};

#endif
