#include "detector/frame_model.h"

#include "davrel/image_event.h"
#include "davrel/sensor.h"
#include "davrel/test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace model {

namespace {

namespace tp = test_pattern;

// A counter-based generator: the same (key, index) gives the same draw, in any order, at the
// cost of two multiplications.
constexpr uint32_t Mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

uint32_t Key(uint32_t seed, uint32_t salt)
{
    return Mix(seed * 0x9E3779B9u ^ Mix(salt));
}

// Standard normal quantiles at the midpoints of 1024 equal slices of probability, scaled to a
// variance of exactly 1 and held in 1/1024: a draw is the entry that 10 bits of the generator
// choose.
constexpr int kZShift = 10;

struct GaussTable
{
    std::array<int32_t, 1024> z{};
    GaussTable()
    {
        std::array<double, 1024> q{};
        double sumSquares = 0;
        for (size_t k = 0; k < q.size(); ++k) {
            const double p = (double(k) + 0.5) / double(q.size());
            double lo = -10, hi = 10;  // the quantile of p, by bisection of the normal CDF
            for (int i = 0; i < 60; ++i) {
                const double mid = (lo + hi) / 2;
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            q[k] = lo;
            sumSquares += lo * lo;
        }
        const double norm = std::sqrt(double(q.size()) / sumSquares);
        for (size_t k = 0; k < q.size(); ++k)
            z[k] = int32_t(std::lround(q[k] * norm * (1 << kZShift)));
    }
    int32_t Draw(uint32_t key, uint32_t index) const { return z[Mix(index * 0x9E3779B9u ^ key) >> 22]; }
};

const GaussTable& Gauss()
{
    static const GaussTable table;
    return table;
}

// The signal is held below this (ADU) before the pixel's gain: past it every pixel saturates
// anyway, and the products stay within 32 bits.
constexpr double kSignalCeiling = 72000;
constexpr int kGainShift = 12;

constexpr uint32_t kDarkSalt = 0xDA4C0FF5u, kGainSalt = 0x6A1F1E1Du, kNoiseSalt = 0x0015E5EEu;

}  // namespace

bool FrameSettings::operator==(const FrameSettings& o) const
{
    return dim1 == o.dim1 && dim2 == o.dim2 && exposureMs == o.exposureMs && gain == o.gain &&
           binning == o.binning && raw == o.raw && seed == o.seed;
}

std::vector<ShownDefect> DefectsShown(int32_t binning, int32_t dim1, int32_t dim2)
{
    const int32_t b = binning > 1 ? binning : 1;
    std::vector<ShownDefect> shown;
    for (const sensor::Defect& d : sensor::kDefects) {
        const ShownDefect s{d.x / b, d.y / b, d.level};
        const bool seen = std::any_of(shown.begin(), shown.end(),
                                      [&](const ShownDefect& o) { return o.x == s.x && o.y == s.y; });
        if (!seen && s.x < dim1 && s.y < dim2)
            shown.push_back(s);
    }
    return shown;
}

void FrameModel::Prepare(const FrameSettings& s)
{
    const bool sameMaps = m_prepared && s.dim1 == m_settings.dim1 && s.dim2 == m_settings.dim2 &&
                          s.binning == m_settings.binning && s.raw == m_settings.raw &&
                          s.seed == m_settings.seed;
    m_settings = s;
    m_prepared = true;
    const int32_t b = s.binning > 1 ? s.binning : 1;
    m_dim1 = sensor::BinnedDim(s.dim1, b);
    m_dim2 = sensor::BinnedDim(s.dim2, b);

    const double scale = sensor::SignalScale(s.exposureMs, s.gain);
    const double perElectron = s.gain / sensor::kReferenceGain;
    for (size_t p = 0; p < m_signal.size(); ++p) {
        const double signal = 12.0 * double(p) * scale;  // the ramp's value is 12 per step
        m_level[p] = uint16_t(std::min(65535.0, std::round(signal)));
        const double held = std::min(signal, kSignalCeiling);
        m_signal[p] = int32_t(std::lround(4 * held));
        const double variance = held * perElectron + sensor::kReadNoise * sensor::kReadNoise;
        m_sigma[p] = int32_t(std::lround(4 * std::sqrt(variance) / b));
    }
    if (sameMaps)
        return;
    m_dark.clear();
    m_pixelGain.clear();
    m_defects.clear();
    if (!s.raw || ImageEventBytes(m_dim1, m_dim2) == 0)
        return;
    const uint32_t pixels = uint32_t(m_dim1) * uint32_t(m_dim2);
    const uint32_t darkKey = Key(s.seed, kDarkSalt ^ uint32_t(b));
    const uint32_t gainKey = Key(s.seed, kGainSalt ^ uint32_t(b));
    m_dark.resize(pixels);
    m_pixelGain.resize(pixels);
    const double zUnit = 1.0 / (1 << kZShift);
    for (uint32_t i = 0; i < pixels; ++i) {
        const double dark = sensor::kDarkLevel + sensor::kDarkSpread * zUnit * Gauss().Draw(darkKey, i);
        m_dark[i] = int32_t(std::lround(4 * dark));
        // Within 5 spreads of 1 (the table's draws lie within 3.5).
        const double gain = 1.0 + sensor::kGainSpread * zUnit * Gauss().Draw(gainKey, i);
        m_pixelGain[i] = uint16_t(std::lround(gain * (1 << kGainShift)));
    }
    m_defects = DefectsShown(b, m_dim1, m_dim2);
}

uint32_t FrameModel::Write(uint8_t* eventData, const FrameSettings& settings, uint32_t frame)
{
    if (!m_prepared || !(settings == m_settings))
        Prepare(settings);
    ImageHeader header{};
    header.nDim1 = m_dim1;
    header.nDim2 = m_dim2;
    header.nReserved1 = static_cast<int32_t>(frame);
    std::memcpy(eventData, &header, sizeof(header));
    const uint32_t bytes = ImageEventBytes(m_dim1, m_dim2);
    if (bytes == 0)
        return 0;
    auto* image1 = reinterpret_cast<uint16_t*>(eventData + sizeof(ImageHeader));
    WriteImage(image1, frame);
    uint16_t* image2 = image1 + uint32_t(m_dim1) * uint32_t(m_dim2);
    for (uint32_t i = 0, n = uint32_t(m_dim1) * uint32_t(m_dim2); i < n; ++i)
        image2[i] = uint16_t(image1[i] ^ 0xFFFFu);
    return bytes;
}

void FrameModel::WriteImage(uint16_t* pixels, uint32_t frame) const
{
    const uint32_t b = uint32_t(m_settings.binning > 1 ? m_settings.binning : 1);
    const uint32_t d1 = uint32_t(m_dim1), d2 = uint32_t(m_dim2);
    const uint32_t phase = 16u * frame;  // the ramp moves 16 steps a frame
    const bool raw = !m_dark.empty();
    const uint32_t noiseKey = Key(m_settings.seed ^ Key(frame, kNoiseSalt), kNoiseSalt);
    const GaussTable& gauss = Gauss();

    const uint32_t discLeft = frame * tp::kDiscStep % tp::kDiscTravel;
    const uint32_t discEnd = discLeft + 2 * tp::kDiscRadius + 1;
    const uint32_t counterEnd = tp::kCounterX + tp::kCounterBits * tp::kCell;
    for (uint32_t y = 0; y < d2; ++y) {
        uint16_t* row = pixels + uint64_t(y) * d1;
        const uint32_t sy = y * b;
        const uint32_t start = sy + phase;
        if (!raw) {
            for (uint32_t x = 0; x < d1; ++x)
                row[x] = m_level[(start + x * b) & 4095u];
        } else {
            const uint32_t first = y * d1;
            const int32_t* dark = m_dark.data() + first;
            const uint16_t* gain = m_pixelGain.data() + first;
            for (uint32_t x = 0; x < d1; ++x) {
                const uint32_t p = (start + x * b) & 4095u;
                const int32_t quarters = dark[x] + ((m_signal[p] * int32_t(gain[x])) >> kGainShift) +
                                         ((m_sigma[p] * gauss.Draw(noiseKey, first + x)) >> kZShift);
                row[x] = quarters <= 0          ? uint16_t(0)
                         : quarters >= 4 * 65535 ? uint16_t(0xFFFF)
                                                 : uint16_t((quarters + 2) >> 2);
            }
        }
        // The disc and the counter on top, in sensor coordinates.
        if (sy + tp::kDiscRadius >= tp::kDiscY && sy <= tp::kDiscY + tp::kDiscRadius)
            for (uint32_t x = (discLeft + b - 1) / b; x * b < discEnd && x < d1; ++x)
                if (tp::InDisc(frame, x * b, sy))
                    row[x] = tp::kBright;
        if (sy >= tp::kCounterY && sy < tp::kCounterY + tp::kCell)
            for (uint32_t x = (tp::kCounterX + b - 1) / b; x * b < counterEnd && x < d1; ++x)
                row[x] = tp::CounterBit(frame, x * b, sy) ? tp::kBright : tp::kDark;
    }
    for (const ShownDefect& d : m_defects)
        pixels[uint64_t(d.y) * d1 + uint32_t(d.x)] = d.level;
}

}  // namespace model
