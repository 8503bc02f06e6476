#include "simulated_detector.h"

SimulatedDetector::SimulatedDetector(const Scenario& scenario, CLog& log)
    : m_scenario(scenario), m_log(log), m_acquisition(scenario, log)
{
}

int32_t SimulatedDetector::Invoke(InvokeMailbox& box)
{
    const InvokeRequest request = ReadInvokeRequest(box);
    int32_t result = 0;
    if (m_acquisition.HandleCommand(request, box, &result))
        return result;
    if (request.cmdId == kCmdStopBeating && m_simulator) {
        m_log.always(L"stop beating on request");
        m_simulator->StopBeating();
    }
    return 0;
}

void SimulatedDetector::Tick(ServiceEndpoint& endpoint, uint32_t now)
{
    m_acquisition.Tick(endpoint, now);
}
