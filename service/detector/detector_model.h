// The simulated detector's tables: what it answers GetAttrInfo, GetCommandInfoList and
// GetCmdParamInfo with, the values its attributes start with, and the reply data of its commands.
// Clients learn all of it through the interface; the record formats are in davrel/records.h.
#ifndef DAVREL_DETECTOR_MODEL_H
#define DAVREL_DETECTOR_MODEL_H

#include "davrel/ids.h"
#include "davrel/records.h"
#include "detector/frame_model.h"

#include <cstdint>
#include <vector>

namespace model {

struct SimulatedAttribute : Attribute
{
    Value initial;
};

const std::vector<SimulatedAttribute>& Attributes();
const SimulatedAttribute* FindAttribute(int32_t id);
const std::vector<Command>& Commands();
const Command* FindCommand(int32_t id);

// The reply data of the commands that have some, for frames made as frames says (the
// calibration they use; the defects as they show them). length < 0: the natural reply; otherwise
// exactly length bytes of a pattern that starts the same way, for tests of the size limits.
std::vector<uint8_t> ReplyData(int32_t cmdId, int64_t length = -1,
                               const FrameSettings& frames = FrameSettings());
std::wstring CalibrationText(const FrameSettings& frames);
// ReadDefectMap's reply for a flat image of bytes bytes (layout in davrel/records.h); *ok false,
// with no reply, when the dimensions are not positive or the pixels do not fit.
std::vector<uint8_t> FlatImageDefects(const uint8_t* image, uint32_t bytes, bool* ok);

}  // namespace model

#endif
