// The simulated detector's image acquisition (commands and events in davrel/acquisition.h):
// streams image events with the test pattern into the event block, logs each stream's start and
// end in Davrel.Log, and runs the scenario's event script.
#ifndef DAVREL_SERVICE_ACQUISITION_H
#define DAVREL_SERVICE_ACQUISITION_H

#include "davrel/acquisition.h"
#include "davrel/records.h"
#include "detector/frame_model.h"
#include "faults/event_script.h"
#include "endpoint/invoke_area.h"
#include "faults/scenario.h"
#include "endpoint/service_endpoint.h"
#include "util/log.h"

#include <cstdint>
#include <map>

// The defaults of the start command's missing records, as the scenario changes them.
model::AcquisitionSettings AcquisitionSettingsFrom(const Scenario& scenario);
// A frame of the stream as the detector's attributes (ExposureTime, Gain, Binning) stand, and
// raw when the scenario gives a "sensor_seed".
model::FrameSettings FrameSettingsFrom(const model::AcquisitionSettings& stream,
                                       const std::map<int32_t, model::Value>& attributes,
                                       const Scenario& scenario);

class Acquisition
{
public:
    // attributes: the detector's current values; a stream takes them as they stand at its
    // start, as a detector configures its readout once per acquisition.
    Acquisition(const Scenario& scenario, CLog& log,
                const std::map<int32_t, model::Value>& attributes);
    // Handles the acquisition commands; false for any other command.
    bool HandleCommand(const InvokeRequest& request, int32_t* result);
    void Tick(ServiceEndpoint& endpoint, uint32_t now);

private:
    int32_t Start(const InvokeRequest& request);
    void End(const wchar_t* why);
    void StreamTick(ServiceEndpoint& endpoint, uint32_t now);

    const Scenario& m_scenario;
    CLog& m_log;
    const std::map<int32_t, model::Value>& m_attributes;
    model::FrameModel m_frames;
    model::FrameSettings m_frameSettings;  // of the stream running
    EventScript m_script;
    model::AcquisitionSettings m_settings;
    bool m_streaming = false;
    bool m_startPending = false;  // the start time is taken at the first tick
    bool m_endPending = false;    // the end event waits for the block
    uint32_t m_startAt = 0;
    uint32_t m_nextFrame = 0;
    uint32_t m_posted = 0;
    uint32_t m_notPosted = 0;
    uint64_t m_lastPostedAt = 0;  // ms after the start
};

#endif
