// The simulated detector's frames as its attributes and the scenario make them (the rules are
// the client's to know, in davrel/sensor.h). Everything that depends only on the configuration
// (the per-pixel dark and gain maps, the signal and noise per ramp value, where the defects
// fall) is computed once per configuration, so that a frame costs one pass over its pixels.
#ifndef DAVREL_FRAME_MODEL_H
#define DAVREL_FRAME_MODEL_H

#include <array>
#include <cstdint>
#include <vector>

namespace model {

struct FrameSettings
{
    int32_t dim1 = 0, dim2 = 0;  // of the sensor region streamed, before binning
    int32_t exposureMs = 100;
    double gain = 2.5;
    int32_t binning = 1;
    bool raw = false;   // dark, gain per pixel, noise and defects
    uint32_t seed = 0;  // of the maps and the noise, when raw

    bool operator==(const FrameSettings& other) const;
};

// The defects as the frames of a binning show them: image pixel and level, each pixel once, in
// row order.
struct ShownDefect
{
    int32_t x, y;
    uint16_t level;
};
std::vector<ShownDefect> DefectsShown(int32_t binning, int32_t dim1 = 0x7FFFFFFF,
                                      int32_t dim2 = 0x7FFFFFFF);

class FrameModel
{
public:
    // Writes the image event data of a frame (header and both images, davrel/image_event.h)
    // and returns its length, 0 when the images do not fit the data area (the header alone is
    // written then).
    uint32_t Write(uint8_t* eventData, const FrameSettings& settings, uint32_t frame);

private:
    void Prepare(const FrameSettings& settings);
    void WriteImage(uint16_t* pixels, uint32_t frame) const;

    FrameSettings m_settings;
    bool m_prepared = false;
    int32_t m_dim1 = 0, m_dim2 = 0;  // after binning
    // Per ramp step (the ramp takes 4096 values, 12 apart): the corrected pixel, and for raw
    // frames the signal and its noise's standard deviation in quarters of an ADU. Integers: the
    // 32-bit target computes floating point on the x87 unit, whose conversions are slow.
    std::array<uint16_t, 4096> m_level{};
    std::array<int32_t, 4096> m_signal{}, m_sigma{};
    std::vector<int32_t> m_dark;         // quarters of an ADU; raw frames only
    std::vector<uint16_t> m_pixelGain;   // 4096 is 1; raw frames only
    std::vector<ShownDefect> m_defects;  // raw frames only
};

}  // namespace model

#endif
