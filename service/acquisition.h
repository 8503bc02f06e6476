// Image acquisition of the simulated detector: streams image events (1001) with the test pattern
// into the event block, and runs the scenario's event script.
//
// Commands (Invoke):
//   4001 start: up to four self-contained CmdParam records, each holding one 32-bit value at the
//        start of its content, in this order: frame count (0: until stopped), nDim1, nDim2,
//        frame interval in ms (0: each frame as soon as the block is free). A missing record
//        takes the scenario's "acq_frames", "acq_dim1", "acq_dim2", "acq_interval_ms" or the
//        defaults below. Results (detector_model.h): 0 started; RESULT_ALREADY_STREAMING (107)
//        while a stream runs or its end event waits; RESULT_BAD_PARAMETERS (106) a blob record,
//        a value out of range, or images that do not fit the data area.
//   4002 stop: no parameters; result 0, also when nothing streams.
// Frame event 1001: nValue1 the frame number (frames that could not be posted are numbered too),
// nValue2 the frames not posted so far, nValue3 the service's millisecond tick at posting (the
// system-wide timer, so a client can take the delivery latency), nValue4 0; the data is the
// ImageHeader and two images of nDim1 x nDim2 pixels of the test pattern for that frame number.
// A frame whose time has come while the client still holds the previous event is not posted but
// counted. When the stream ends (frame count reached, or stopped) the service posts event 4100:
// nValue1 frames posted, nValue2 frames not posted, nValue3 the requested count, no data; and
// logs the same in Davrel.Log.
#ifndef DAVREL_ACQUISITION_H
#define DAVREL_ACQUISITION_H

#include "event_script.h"
#include "invoke_area.h"
#include "scenario.h"
#include "service_endpoint.h"
#include "util/log.h"

#include <cstdint>

constexpr int32_t kCmdStartAcquisition = 4001;
constexpr int32_t kCmdStopAcquisition = 4002;
constexpr int32_t kEventAcquisitionEnded = 4100;

struct AcquisitionSettings
{
    int32_t frames = 0;
    int32_t dim1 = 2048;
    int32_t dim2 = 1024;
    int32_t intervalMs = 50;
    static AcquisitionSettings From(const Scenario& scenario);
};

// The start command's records for these settings, for clients and tests.
void WriteAcquisitionParams(const AcquisitionSettings& settings, CmdParam (&records)[4]);

class Acquisition
{
public:
    Acquisition(const Scenario& scenario, CLog& log);
    // Handles the acquisition commands; false for any other command.
    bool HandleCommand(const InvokeRequest& request, InvokeMailbox& box, int32_t* result);
    void Tick(ServiceEndpoint& endpoint, uint32_t now);

private:
    int32_t Start(const InvokeRequest& request);
    void End(const wchar_t* why);
    void StreamTick(ServiceEndpoint& endpoint, uint32_t now);

    const Scenario& m_scenario;
    CLog& m_log;
    EventScript m_script;
    AcquisitionSettings m_settings;
    bool m_streaming = false;
    bool m_startPending = false;  // the start time is taken at the first tick
    bool m_endPending = false;    // the end event waits for the block
    uint32_t m_startAt = 0;
    uint32_t m_nextFrame = 0;
    uint32_t m_posted = 0;
    uint32_t m_notPosted = 0;
};

#endif
