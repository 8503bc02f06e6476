// Scripted events: the scenario key "event_script" lists steps, separated by ';', each a set of
// blank-separated fields name=value:
//   code=N            event code (required)
//   values=a,b,c,d    nValue1..nValue4 (default: the event's index in the script, 0, 0, 0)
//   dims=D1xD2        image dimensions written into the ImageHeader of image events
//   len=N             nDataLen as posted, any value, negative included (default: the header and
//                     both images for an image event, 0 otherwise)
//   count=N           how many events the step posts (default 1)
//   interval=MS       pause before each of them (default 0)
// Example: "event_script = code=1001 dims=64x32 count=3 interval=20; code=1500 len=100".
// "event_script_delay_ms" delays the first step. Scripted events wait for the event block to be
// free; none is ever skipped. Image events carry the test pattern (frame = index in the script)
// where the images fit the data area; other events with a positive len carry the bytes
// ScriptDataByte(0..len-1). eventInfo holds the text "event <index>".
#ifndef DAVREL_EVENT_SCRIPT_H
#define DAVREL_EVENT_SCRIPT_H

#include "faults/scenario.h"
#include "endpoint/service_endpoint.h"
#include "util/log.h"

#include <cstdint>
#include <string>
#include <vector>

struct ScriptStep
{
    int32_t code = 0;
    bool hasValues = false;
    int32_t values[4] = {0, 0, 0, 0};
    int32_t dim1 = 0;
    int32_t dim2 = 0;
    bool hasLen = false;
    int32_t dataLen = 0;
    int32_t count = 1;
    uint32_t intervalMs = 0;
};

constexpr uint8_t ScriptDataByte(uint32_t i)
{
    return static_cast<uint8_t>(i * 7u + 1u);
}

// False with a message for the first step that cannot be read.
bool ParseEventScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error);

class EventScript
{
public:
    EventScript(const Scenario& scenario, CLog& log);
    void Tick(ServiceEndpoint& endpoint, uint32_t now);
private:
    bool Done() const { return m_step >= m_steps.size(); }
    void Post(ServiceEndpoint& endpoint, const ScriptStep& step);

    CLog& m_log;
    std::vector<ScriptStep> m_steps;
    uint32_t m_delayMs = 0;
    bool m_started = false;
    bool m_finished = false;
    uint32_t m_lastAt = 0;  // start of the script, then the last post
    size_t m_step = 0;
    int32_t m_inStep = 0;   // events of the current step already posted
    uint32_t m_index = 0;   // events of the script already posted
};

#endif
