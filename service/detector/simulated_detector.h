// The simulated detector: answers the mailboxes from its attribute and command tables (see
// detector_model.h) and runs its acquisition.
#ifndef DAVREL_SIMULATED_DETECTOR_H
#define DAVREL_SIMULATED_DETECTOR_H

#include "detector/acquisition.h"
#include "detector/detector_model.h"
#include "faults/operation_faults.h"
#include "faults/scenario.h"
#include "endpoint/service_endpoint.h"
#include "util/log.h"

#include <map>

class SimulatedDetector : public IServiceHandler
{
public:
    SimulatedDetector(const Scenario& scenario, CLog& log);
    // Whether a client has sent CMD_STOP_BEATING.
    bool BeatStopRequested() const { return m_beatStopRequested; }

    void SendBlock(const uint8_t* block) override;
    int32_t GetAttr(int32_t id, uint8_t* value) override;
    int32_t SetAttr(int32_t id, const uint8_t* value) override;
    int32_t Invoke(InvokeMailbox& box) override;
    int32_t Signal() override;
    int32_t GetAttrCount(int32_t* count) override;
    int32_t GetAttrIDList(int32_t wanted, int32_t* ids) override;
    int32_t GetAttrInfo(int32_t id, uint8_t* info) override;
    int32_t GetCommandCount(int32_t* count) override;
    int32_t GetCommandInfoList(int32_t wanted, uint8_t* infos) override;
    int32_t GetCmdParamCount(int32_t cmd, int32_t* count) override;
    int32_t GetCmdParamInfo(int32_t cmd, int32_t wanted, uint8_t* infos) override;
    // Acquisition and event script; called every loop turn with the current tick.
    void Tick(ServiceEndpoint& endpoint, uint32_t now);

private:
    void Reset();
    int32_t CheckValue(const model::Attribute& attribute, const model::Value& value) const;
    int32_t InvokeModelCommand(const InvokeRequest& request, InvokeMailbox& box);
    // Remembers a failure for ATTR_LAST_ERROR and passes the result on.
    int32_t Result(int32_t result);

    // What the frames and the replies that describe them follow now.
    model::FrameSettings Frames() const;

    const Scenario& m_scenario;
    CLog& m_log;
    bool m_beatStopRequested = false;
    std::map<int32_t, model::Value> m_values;  // before the acquisition, which reads them
    Acquisition m_acquisition;
    MalformedReply m_malformed;
};

#endif
