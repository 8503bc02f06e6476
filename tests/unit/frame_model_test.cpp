// The simulated detector's frames as its attributes make them: the pattern scaled by exposure
// and gain and shrunk by binning; raw frames with dark, gain per pixel, noise from the seed and
// the defects the defect map reports.
#include "davrel/ids.h"
#include "davrel/image_event.h"
#include "davrel/sensor.h"
#include "davrel/test_pattern.h"
#include "detector/frame_model.h"
#include "detector/detector_model.h"
#include "detector/simulated_detector.h"
#include "faults/scenario.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace model;
namespace tp = model::test_pattern;

struct Frame
{
    ImageHeader header{};
    std::vector<uint16_t> image1, image2;
    uint32_t bytes = 0;
    uint16_t At(int32_t x, int32_t y) const { return image1[size_t(y) * size_t(header.nDim1) + size_t(x)]; }
};

Frame Make(FrameModel& model, const FrameSettings& s, uint32_t frame)
{
    std::vector<uint8_t> data(sizeof(ImageHeader) + 4ull * uint64_t(s.dim1) * uint64_t(s.dim2));
    Frame f;
    f.bytes = model.Write(data.data(), s, frame);
    std::memcpy(&f.header, data.data(), sizeof(f.header));
    const size_t pixels = size_t(f.header.nDim1) * size_t(f.header.nDim2);
    const auto* p = reinterpret_cast<const uint16_t*>(data.data() + sizeof(ImageHeader));
    f.image1.assign(p, p + pixels);
    f.image2.assign(p + pixels, p + 2 * pixels);
    return f;
}

FrameSettings Settings(int32_t dim1, int32_t dim2, int32_t exposure = 100, double gain = 2.5,
                       int32_t binning = 1, bool raw = false, uint32_t seed = 0)
{
    FrameSettings s;
    s.dim1 = dim1;
    s.dim2 = dim2;
    s.exposureMs = exposure;
    s.gain = gain;
    s.binning = binning;
    s.raw = raw;
    s.seed = seed;
    return s;
}

// Whether sensor pixel (x, y) is under the disc or the counter, drawn on top.
bool Overlay(uint32_t frame, uint32_t x, uint32_t y)
{
    return tp::CounterBit(frame, x, y) >= 0 || tp::InDisc(frame, x, y);
}

TEST(FrameModel, AtTheReferenceSettingsCorrectedFramesAreTheTestPattern)
{
    FrameModel model;
    for (uint32_t frame : {0u, 7u, 300u}) {
        const Frame f = Make(model, Settings(640, 240), frame);
        EXPECT_EQ(f.bytes, ImageEventBytes(640, 240));
        EXPECT_EQ(f.header.nReserved1, int32_t(frame));
        EXPECT_EQ(FindTestPatternMismatch(f.image1.data(), 640, 240, frame, 0), -1) << frame;
        EXPECT_EQ(FindTestPatternMismatch(f.image2.data(), 640, 240, frame, 1), -1) << frame;
    }
}

struct ScaleCase
{
    const char* name;
    int32_t exposure;
    double gain;
    int32_t binning;
};

class FrameScales : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(FrameScales, SignalFollowsExposureAndGainAndBinningShrinksThePattern)
{
    const ScaleCase& c = GetParam();
    FrameModel model;
    const uint32_t frame = 5;
    const Frame f = Make(model, Settings(600, 400, c.exposure, c.gain, c.binning), frame);
    const int32_t b = c.binning;
    ASSERT_EQ(f.header.nDim1, 600 / b);
    ASSERT_EQ(f.header.nDim2, 400 / b);
    EXPECT_EQ(f.bytes, ImageEventBytes(600 / b, 400 / b));
    const double scale = sensor::SignalScale(c.exposure, c.gain);
    int64_t mismatches = 0;
    for (int32_t y = 0; y < f.header.nDim2; ++y)
        for (int32_t x = 0; x < f.header.nDim1; ++x) {
            const uint32_t sx = uint32_t(x * b), sy = uint32_t(y * b);
            const double ideal = std::min(65535.0, std::round(tp::Ramp(frame, sx, sy) * scale));
            const uint16_t expected =
                Overlay(frame, sx, sy) ? TestPatternPixel(frame, 0, sx, sy) : uint16_t(ideal);
            const uint16_t got = f.At(x, y);
            if (got != expected && mismatches++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << got << " for " << expected;
            const uint16_t inverted = f.image2[size_t(y) * size_t(f.header.nDim1) + size_t(x)];
            if (inverted != uint16_t(0xFFFF - got) && mismatches++ < 5)
                ADD_FAILURE() << "second image at (" << x << ", " << y << ")";
        }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FrameScales,
    ::testing::Values(ScaleCase{"Reference", 100, 2.5, 1}, ScaleCase{"TwiceTheExposure", 200, 2.5, 1},
                      ScaleCase{"HalfTheGain", 100, 1.25, 1}, ScaleCase{"ShortExposure", 30, 2.5, 1},
                      ScaleCase{"GainMakesUpForExposure", 50, 5.0, 1},
                      ScaleCase{"ZeroGain", 100, 0.0, 1}, ScaleCase{"Saturating", 1000, 16.0, 1},
                      ScaleCase{"BinnedTwo", 100, 2.5, 2}, ScaleCase{"BinnedThree", 200, 1.25, 3},
                      ScaleCase{"BinnedFour", 100, 2.5, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameModel, BinningKeepsEveryDimensionPositive)
{
    FrameModel model;
    const Frame f = Make(model, Settings(3, 9, 100, 2.5, 4), 0);
    EXPECT_EQ(f.header.nDim1, 1);
    EXPECT_EQ(f.header.nDim2, 2);
}

// Raw frames: the pixels outside the disc, the counter and the defects.
template <class Visit>
void ForRamp(const Frame& f, uint32_t frame, int32_t binning, const std::vector<ShownDefect>& defects,
             Visit visit)
{
    for (int32_t y = 0; y < f.header.nDim2; ++y)
        for (int32_t x = 0; x < f.header.nDim1; ++x) {
            bool defect = false;
            for (const ShownDefect& d : defects)
                defect = defect || (d.x == x && d.y == y);
            if (!defect && !Overlay(frame, uint32_t(x * binning), uint32_t(y * binning)))
                visit(x, y);
        }
}

TEST(FrameModel, RawFramesRepeatForASeedAndDifferFrameToFrame)
{
    FrameModel a, b, c;
    const FrameSettings seeded = Settings(256, 128, 100, 2.5, 1, true, 7);
    FrameSettings other = seeded;
    other.seed = 8;
    // Frames 3 and 259 show the same scene: the ramp repeats every 256 frames.
    EXPECT_EQ(Make(a, seeded, 3).image1, Make(b, seeded, 3).image1);
    EXPECT_NE(Make(a, seeded, 3).image1, Make(c, other, 3).image1);
    const Frame first = Make(a, seeded, 3), again = Make(a, seeded, 259);
    size_t differ = 0, compared = 0;
    ForRamp(first, 3, 1, {}, [&](int32_t x, int32_t y) {
        if (Overlay(259, uint32_t(x), uint32_t(y)))
            return;
        ++compared;
        differ += first.At(x, y) != again.At(x, y);
    });
    EXPECT_GT(compared, 20000u);
    EXPECT_GT(differ, compared * 9 / 10);
}

struct NoiseCase
{
    const char* name;
    int32_t exposure;
    double gain;
    int32_t binning;
};

class RawNoise : public ::testing::TestWithParam<NoiseCase> {};

// Two frames of one scene differ by noise alone: half the variance of their difference is the
// noise's, shot noise (signal x gain / reference gain) and read noise, divided by binning.
TEST_P(RawNoise, VarianceIsShotAndReadNoise)
{
    const NoiseCase& c = GetParam();
    const int32_t b = c.binning;
    FrameModel model;
    const FrameSettings s = Settings(2048 * b, 1024 * b, c.exposure, c.gain, b, true, 11);
    const Frame f1 = Make(model, s, 4), f2 = Make(model, s, 4 + 256);
    const double scale = sensor::SignalScale(c.exposure, c.gain);
    // By the ramp's signal, in three bands of the range the image spans.
    double sum[3] = {}, squares[3] = {}, expected[3] = {};
    size_t count[3] = {};
    const std::vector<ShownDefect> defects = DefectsShown(b, f1.header.nDim1, f1.header.nDim2);
    ForRamp(f1, 4, b, defects, [&](int32_t x, int32_t y) {
        if (Overlay(260, uint32_t(x * b), uint32_t(y * b)))
            return;
        const double signal = tp::Ramp(4, uint32_t(x * b), uint32_t(y * b)) * scale;
        const int band = int(tp::Ramp(4, uint32_t(x * b), uint32_t(y * b)) / 12288);
        if (band > 2)
            return;
        const double d = double(f1.At(x, y)) - double(f2.At(x, y));
        sum[band] += d;
        squares[band] += d * d;
        expected[band] += (signal * c.gain / sensor::kReferenceGain +
                           sensor::kReadNoise * sensor::kReadNoise) / (b * b);
        ++count[band];
    });
    for (int band = 0; band < 3; ++band) {
        SCOPED_TRACE(band);
        ASSERT_GT(count[band], 10000u);
        const double n = double(count[band]);
        const double variance = (squares[band] / n - (sum[band] / n) * (sum[band] / n)) / 2;
        EXPECT_NEAR(variance, expected[band] / n, 0.08 * expected[band] / n + 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RawNoise,
    ::testing::Values(NoiseCase{"Reference", 100, 2.5, 1}, NoiseCase{"HighGainShortExposure", 20, 10.0, 1},
                      NoiseCase{"ShortExposure", 10, 2.5, 1}, NoiseCase{"ReadNoiseOnly", 100, 0.0, 1},
                      NoiseCase{"BinnedTwo", 100, 2.5, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameModel, RawFramesCarryTheDarkAndGainTheCalibrationDescribes)
{
    FrameModel model;
    const FrameSettings zeroGain = Settings(2048, 1024, 100, 0.0, 1, true, 5);
    // Gain 0: no signal, no shot noise: the dark map and read noise alone.
    const Frame dark = Make(model, zeroGain, 9);
    const std::vector<ShownDefect> defects = DefectsShown(1, 2048, 1024);
    double sum = 0, squares = 0;
    size_t n = 0;
    ForRamp(dark, 9, 1, defects, [&](int32_t x, int32_t y) {
        const double v = dark.At(x, y);
        sum += v;
        squares += v * v;
        ++n;
    });
    const double mean = sum / double(n), spread = std::sqrt(squares / double(n) - mean * mean);
    EXPECT_NEAR(mean, sensor::kDarkLevel, 0.5);
    EXPECT_NEAR(spread, std::hypot(sensor::kDarkSpread, sensor::kReadNoise), 0.5);

    // The same frame at two exposures: the noise draws are the same, so the difference is the
    // signal's difference times each pixel's gain.
    const Frame low = Make(model, Settings(2048, 1024, 100, 2.5, 1, true, 5), 9);
    const Frame high = Make(model, Settings(2048, 1024, 130, 2.5, 1, true, 5), 9);
    double gainSum = 0, gainSquares = 0;
    size_t m = 0;
    ForRamp(low, 9, 1, defects, [&](int32_t x, int32_t y) {
        const double ramp = tp::Ramp(9, uint32_t(x), uint32_t(y));
        if (ramp < 25000)
            return;  // enough signal that the noise's share stays small
        const double g = (double(high.At(x, y)) - double(low.At(x, y))) / (ramp * 0.3);
        gainSum += g;
        gainSquares += g * g;
        ++m;
    });
    ASSERT_GT(m, 50000u);
    const double gainMean = gainSum / double(m);
    EXPECT_NEAR(gainMean, 1.0, 0.002);
    EXPECT_NEAR(std::sqrt(gainSquares / double(m) - gainMean * gainMean), sensor::kGainSpread, 0.002);

    const std::wstring text = CalibrationText(zeroGain);
    for (const wchar_t* says : {L"dark 1000 ADU (pixel spread 20 ADU)", L"pixel gain 1 (spread 0.02)",
                                L"read noise 8 ADU", L"seed 5"})
        EXPECT_NE(text.find(says), std::wstring::npos) << says;
}

class RawDefects : public ::testing::TestWithParam<int32_t> {};

// Every pixel stuck at 0 or 0xFFFF outside the disc and the counter is a defect of the map, at
// its level, and every defect of the map is in the frame.
TEST_P(RawDefects, AreTheOnesTheDefectMapReports)
{
    const int32_t b = GetParam();
    FrameModel model;
    FrameSettings s = Settings(sensor::kWidth, sensor::kHeight, 100, 2.5, b, true, 3);
    const Frame f = Make(model, s, 2);
    std::vector<int32_t> stuck;
    for (int32_t y = 0; y < f.header.nDim2; ++y)
        for (int32_t x = 0; x < f.header.nDim1; ++x) {
            const uint16_t v = f.At(x, y);
            if ((v == 0 || v == 0xFFFF) && !Overlay(2, uint32_t(x * b), uint32_t(y * b)))
                stuck.insert(stuck.end(), {x, y, v});
        }
    const std::vector<uint8_t> reply = ReplyData(CMD_READ_DEFECT_MAP, -1, s);
    std::vector<int32_t> reported(reply.size() / 4);
    std::memcpy(reported.data(), reply.data(), reply.size());
    ASSERT_EQ(reported.size(), std::size(sensor::kDefects) * 2);
    std::vector<int32_t> expected;
    for (size_t k = 0; k < reported.size(); k += 2) {
        const sensor::Defect& d = sensor::kDefects[k / 2];
        EXPECT_EQ(reported[k], d.x / b);
        EXPECT_EQ(reported[k + 1], d.y / b);
        expected.insert(expected.end(), {d.x / b, d.y / b, d.level});
    }
    // In row order, as the scan found them.
    std::vector<std::array<int32_t, 3>> a, e;
    for (size_t k = 0; k < stuck.size(); k += 3)
        a.push_back({stuck[k + 1], stuck[k], stuck[k + 2]});
    for (size_t k = 0; k < expected.size(); k += 3)
        e.push_back({expected[k + 1], expected[k], expected[k + 2]});
    std::sort(e.begin(), e.end());
    EXPECT_EQ(a, e);

    // Corrected frames show none.
    s.raw = false;
    const Frame corrected = Make(model, s, 2);
    for (const ShownDefect& d : DefectsShown(b, corrected.header.nDim1, corrected.header.nDim2))
        EXPECT_NE(corrected.At(d.x, d.y), d.level) << d.x << ", " << d.y;
}

INSTANTIATE_TEST_SUITE_P(Binning, RawDefects, ::testing::Values(1, 2, 4));

// The scenario's start values, held to each attribute's type and range; Reset returns to them.
TEST(SimulatedDetectorStart, TakesTheScenariosInitialValuesWithinTheirRanges)
{
    const Scenario scenario = Scenario::Parse(
        "initial.ExposureTime = 250\ninitial.Gain = 1.5\ninitial.Binning = 9\n"
        "initial.Temperature = 30\n");
    CLog log(testing_support::FreshWorkDirForTest() + L"Davrel.Log");
    SimulatedDetector detector(scenario, log);
    const auto value = [&](int32_t id) {
        uint8_t record[ATTR_VALUE_SIZE] = {};
        EXPECT_EQ(detector.GetAttr(id, record), 0);
        return DecodeValue(record);
    };
    const struct
    {
        int32_t id;
        Value expected;
    } cases[] = {
        {ATTR_EXPOSURE_MS, Value::Integer(250)},
        {ATTR_GAIN, Value::Real(1.5)},
        {ATTR_BINNING, Value::Integer(1)},      // 9 is outside 1 .. 4: the default stays
        {ATTR_TEMPERATURE, Value::Real(28.5)},  // read-only values are the detector's own
    };
    for (const auto& c : cases)
        EXPECT_EQ(value(c.id), c.expected) << c.id;
    const AttrValue shorter = EncodeValue(Value::Integer(20));
    ASSERT_EQ(detector.SetAttr(ATTR_EXPOSURE_MS, shorter.bytes), 0);
    const auto box = std::make_unique<InvokeMailbox>();  // its parameter area is 56 MB
    box->nCmdID = CMD_RESET;
    EXPECT_EQ(detector.Invoke(*box), 0);
    EXPECT_EQ(value(ATTR_EXPOSURE_MS), Value::Integer(250));
}

}  // namespace
