#include "detector/detector_model.h"

#include "davrel/sensor.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace model {

const std::vector<SimulatedAttribute>& Attributes()
{
    static const std::vector<SimulatedAttribute> table = {
        {{ATTR_MODEL, kText, kReadOnly, 0, 0, L"Model", L"Detector model", L""},
         Value::Text(L"Simulated flat panel 2048 x 1024")},
        {{ATTR_STATE, kInteger, kReadOnly, 0, 1, L"State", L"0 offline, 1 ready", L""},
         Value::Integer(1)},
        {{ATTR_LAST_ERROR, kInteger, kReadOnly, 0, 0, L"LastError",
          L"Last non-zero result of a request, 0 when none failed", L""},
         Value::Integer(0)},
        {{ATTR_SERIAL, kText, kReadOnly, 0, 0, L"SerialNumber", L"Serial number", L""},
         Value::Text(L"SIM-000417")},
        {{ATTR_EXPOSURE_MS, kInteger, kReadWrite, 1, 10000, L"ExposureTime",
          L"Integration time of one frame", L"ms"},
         Value::Integer(100)},
        {{ATTR_GAIN, kReal, kReadWrite, 0, 16, L"Gain", L"Analog gain factor", L""},
         Value::Real(2.5)},
        {{ATTR_BINNING, kInteger, kReadWrite, 1, 4, L"Binning", L"Pixels combined per axis", L""},
         Value::Integer(1)},
        {{ATTR_TEMPERATURE, kReal, kReadOnly, -40, 80, L"Temperature", L"Sensor temperature",
          L"degC"},
         Value::Real(28.5)},
        {{ATTR_TRIGGER_COUNT, kInteger, kReadOnly, 0, 0, L"TriggerCount",
          L"Software triggers received through Signal", L""},
         Value::Integer(0)},
        {{ATTR_BLOCK_COUNT, kInteger, kReadOnly, 0, 0, L"BlockCount",
          L"Data blocks received through SendBlock", L""},
         Value::Integer(0)},
        {{ATTR_BLOCK_CHECKSUM, kInteger, kReadOnly, 0, 0, L"BlockChecksum",
          L"Byte sum of the last data block", L""},
         Value::Integer(0)},
    };
    return table;
}

const SimulatedAttribute* FindAttribute(int32_t id)
{
    for (const SimulatedAttribute& a : Attributes())
        if (a.id == id)
            return &a;
    return nullptr;
}

const std::vector<Command>& Commands()
{
    static const std::vector<Command> table = {
        {CMD_RESET, L"Reset", {}},
        {CMD_READ_CALIBRATION,
         L"ReadCalibration",
         {{PARAM_BLOB, kOut, L"Summary", L"Receives the calibration summary, UTF-16 text"}}},
        {CMD_READ_DEFECT_MAP,
         L"ReadDefectMap",
         {{kValueRecord, kIn, L"MapIndex", L"Which defect map, 0 the current one"},
          {kValueRecord, kIn, L"Format",
           L"0: the stored map; 1: the defects of the flat image sent in Pixels"},
          {PARAM_BLOB, kOut, L"Pixels",
           L"Receives the defect pixels, (x, y) pairs of 32-bit integers"}}},
        {CMD_START_ACQUISITION,
         L"StartAcquisition",
         {{kValueRecord, kIn, L"Frames", L"Frames to stream, 0 until stopped"},
          {kValueRecord, kIn, L"Dim1", L"Pixels per row"},
          {kValueRecord, kIn, L"Dim2", L"Rows"},
          {kValueRecord, kIn, L"IntervalMs", L"Frame interval, 0 as fast as possible"}}},
        {CMD_STOP_ACQUISITION, L"StopAcquisition", {}},
    };
    return table;
}

const Command* FindCommand(int32_t id)
{
    for (const Command& c : Commands())
        if (c.id == id)
            return &c;
    return nullptr;
}

std::wstring CalibrationText(const FrameSettings& frames)
{
    namespace s = sensor;
    wchar_t text[512];
    const int n = std::swprintf(
        text, 512,
        L"Offset and gain calibration: %d x %d pixels, 16 dark and 16 flat frames, gain %g, "
        L"28.5 degC, ",
        s::kWidth, s::kHeight, frames.gain);
    if (!frames.raw)
        std::swprintf(text + n, size_t(512 - n), L"frames corrected");
    else
        std::swprintf(text + n, size_t(512 - n),
                      L"raw frames: dark %g ADU (pixel spread %g ADU), pixel gain 1 (spread %g), "
                      L"read noise %g ADU, binning %d, seed %u",
                      s::kDarkLevel, s::kDarkSpread, s::kGainSpread, s::kReadNoise,
                      frames.binning, frames.seed);
    return text;
}

std::vector<uint8_t> ReplyData(int32_t cmdId, int64_t length, const FrameSettings& frames)
{
    std::vector<uint8_t> natural;
    if (cmdId == CMD_READ_CALIBRATION) {
        natural = EncodeText(CalibrationText(frames));
    } else if (cmdId == CMD_READ_DEFECT_MAP) {
        // (x, y) pairs of 32-bit integers, in image pixels of the current binning.
        const int32_t b = frames.binning;
        for (const ShownDefect& d :
             DefectsShown(b, sensor::BinnedDim(sensor::kWidth, b), sensor::BinnedDim(sensor::kHeight, b))) {
            const int32_t pair[2] = {d.x, d.y};
            const auto* p = reinterpret_cast<const uint8_t*>(pair);
            natural.insert(natural.end(), p, p + sizeof(pair));
        }
    }
    if (length < 0 || natural.empty())
        return natural;
    // The natural reply repeated or cut to the length asked for.
    std::vector<uint8_t> sized(static_cast<size_t>(length));
    for (size_t i = 0; i < sized.size(); ++i)
        sized[i] = natural[i % natural.size()];
    return sized;
}

std::vector<uint8_t> FlatImageDefects(const uint8_t* image, uint32_t bytes, bool* ok)
{
    std::vector<uint8_t> reply;
    *ok = false;
    if (!image || bytes < kFlatImageHeaderBytes)
        return reply;
    int32_t dims[2];
    std::memcpy(dims, image, sizeof(dims));
    const uint64_t pixels = dims[0] > 0 && dims[1] > 0 ? uint64_t(dims[0]) * uint64_t(dims[1]) : 0;
    if (pixels == 0 || kFlatImageHeaderBytes + 2 * pixels > bytes)
        return reply;
    const uint8_t* at = image + kFlatImageHeaderBytes;
    for (uint64_t i = 0; i < pixels; ++i, at += 2) {
        uint16_t pixel;
        std::memcpy(&pixel, at, sizeof(pixel));
        if (pixel != 0 && pixel != 0xFFFF)
            continue;
        const int32_t defect[2] = {int32_t(i % uint64_t(dims[0])), int32_t(i / uint64_t(dims[0]))};
        const auto* p = reinterpret_cast<const uint8_t*>(defect);
        reply.insert(reply.end(), p, p + sizeof(defect));
    }
    *ok = true;
    return reply;
}

}  // namespace model
