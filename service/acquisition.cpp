#include "acquisition.h"

Acquisition::Acquisition(const Scenario& scenario, CLog& log) : m_scenario(scenario), m_log(log) {}

bool Acquisition::HandleCommand(const InvokeRequest& request, InvokeMailbox& box, int32_t* result)
{
    return false;
}

void Acquisition::Tick(ServiceEndpoint& endpoint, uint32_t now) {}
