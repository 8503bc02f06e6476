/**
 * @file
 * How the simulated detector's frames follow its attributes, for a client that tests its own
 * processing (dark subtraction, flat fielding, defect correction) against them.
 *
 * A stream takes the attributes as they stand when it starts (StartAcquisition); a change while
 * it runs applies to the next one.
 *
 * The scene is the test pattern's ramp (davrel/test_pattern.h) taken as light: its signal is the
 * ramp's value scaled by ExposureTime / kReferenceExposureMs and Gain / kReferenceGain, so at the
 * reference settings it is the ramp itself. Binning b averages b x b sensor pixels: both dimensions
 * of the started acquisition are divided by b (rounded down, at least 1), and image pixel (X, Y)
 * shows the pattern of sensor pixel (X * b, Y * b), the pattern shrunk with the image. The disc and
 * the frame counter are drawn on top at full contrast, whatever the settings.
 *
 * Frames come corrected unless the simulator's scenario names a "sensor_seed": they are then raw,
 * as the sensor gives them: a dark offset per pixel (kDarkLevel, spread kDarkSpread), a gain per
 * pixel (1, spread kGainSpread), shot noise of the signal (variance signal x Gain / kReferenceGain)
 * and read noise (kReadNoise, a standard deviation), the noise's standard deviation divided by b
 * under binning, drawn from the seed and the frame number, so that a run repeats exactly and no two
 * frames are alike; and the defect pixels below, stuck at their level, in the image pixel that
 * holds them. ReadDefectMap answers those defects in image coordinates of the current Binning,
 * ReadCalibration the dark, gain and noise it uses. The second image of a frame is the first one
 * inverted.
 */
#ifndef DAVREL_SENSOR_H
#define DAVREL_SENSOR_H

#include <cstdint>

namespace model::sensor {

/// The exposure at which the signal is the ramp itself.
constexpr int32_t kReferenceExposureMs = 100;
/// The gain at which the signal is the ramp itself.
constexpr double kReferenceGain = 2.5;
/// Pixels per row of the whole sensor, which the defects lie on.
constexpr int32_t kWidth = 2048;
/// Rows of the whole sensor.
constexpr int32_t kHeight = 1024;

/// The mean dark offset of a raw pixel, ADU.
constexpr double kDarkLevel = 1000;
/// The spread of the dark offsets, ADU, one standard deviation.
constexpr double kDarkSpread = 20;
/// The spread of the pixels' gains: relative, one standard deviation.
constexpr double kGainSpread = 0.02;
/// The read noise: ADU, one standard deviation.
constexpr double kReadNoise = 8;

/// A defect pixel of the raw sensor.
struct Defect
{
    int32_t x;       ///< Sensor column.
    int32_t y;       ///< Sensor row.
    uint16_t level;  ///< Stuck high (0xFFFF) or low (0).
};
/// The raw sensor's defects.
constexpr Defect kDefects[] = {{12, 7, 0xFFFF},    {513, 96, 0},    {1023, 511, 0xFFFF},
                               {1024, 512, 0},     {1999, 40, 0xFFFF}, {2047, 1023, 0}};

/// The signal factor of an exposure and a gain: 1 at the reference settings.
constexpr double SignalScale(int32_t exposureMs, double gain)
{
    return double(exposureMs) / kReferenceExposureMs * (gain / kReferenceGain);
}

/// Image dimension of a sensor dimension under binning; a positive dimension stays positive.
constexpr int32_t BinnedDim(int32_t dim, int32_t binning)
{
    return binning > 1 && dim >= binning ? dim / binning : binning > 1 && dim > 0 ? 1 : dim;
}

}  // namespace model::sensor

#endif
