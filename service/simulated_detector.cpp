#include "simulated_detector.h"

SimulatedDetector::SimulatedDetector(const Scenario& scenario, CLog& log)
    : m_scenario(scenario), m_log(log)
{
}

int32_t SimulatedDetector::Invoke(InvokeMailbox& box)
{
    if (box.nCmdID == kCmdStopBeating && m_simulator) {
        m_log.always(L"stop beating on request");
        m_simulator->StopBeating();
    }
    return 0;
}
