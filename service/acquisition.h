// Image acquisition of the simulated detector: streams image events into the event block.
#ifndef DAVREL_ACQUISITION_H
#define DAVREL_ACQUISITION_H

#include "invoke_area.h"
#include "scenario.h"
#include "service_endpoint.h"
#include "util/log.h"

#include <cstdint>

class Acquisition
{
public:
    Acquisition(const Scenario& scenario, CLog& log);
    // Handles the acquisition commands; false for any other command.
    bool HandleCommand(const InvokeRequest& request, InvokeMailbox& box, int32_t* result);
    void Tick(ServiceEndpoint& endpoint, uint32_t now);

private:
    const Scenario& m_scenario;
    CLog& m_log;
};

#endif
