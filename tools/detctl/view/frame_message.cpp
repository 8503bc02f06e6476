#include "frame_message.h"

#include <algorithm>
#include <cstring>

namespace detctl::view {

namespace {

constexpr uint32_t kBinWidth = 65536 / kHistogramBins;

template <class Bytes, class T>
void Put(Bytes& out, size_t at, T value)
{
    std::memcpy(out.data() + at, &value, sizeof(value));  // the target is little-endian
}

}  // namespace

Histogram HistogramOf(const Frame& frame)
{
    Histogram h;
    const size_t count = size_t(frame.width) * frame.height;
    uint16_t darkest = 65535, brightest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = frame.pixels[i];
        ++h.bins[v / kBinWidth];
        darkest = std::min(darkest, v);
        brightest = std::max(brightest, v);
    }
    h.darkest = count ? darkest : 0;
    h.brightest = brightest;
    return h;
}

Window AutomaticWindow(const Histogram& histogram, uint64_t pixels)
{
    const uint64_t clip = pixels / 200;
    size_t low = 0, high = kHistogramBins - 1;
    for (uint64_t seen = 0; low < kHistogramBins - 1; ++low) {
        seen += histogram.bins[low];
        if (seen > clip)
            break;
    }
    for (uint64_t seen = 0; high > low; --high) {
        seen += histogram.bins[high];
        if (seen > clip)
            break;
    }
    // Within what the frame holds, so that a flat frame still shows as mid grey, not as noise.
    Window w;
    w.low = uint16_t(std::max<uint32_t>(uint32_t(low) * kBinWidth, histogram.darkest));
    w.high = uint16_t(std::min<uint32_t>(uint32_t(high + 1) * kBinWidth - 1, histogram.brightest));
    if (w.high <= w.low) {
        w.low = histogram.darkest == 65535 ? 65534 : histogram.darkest;
        w.high = std::max<uint16_t>(histogram.brightest, uint16_t(w.low + 1));
    }
    return w;
}

std::array<uint8_t, 64> EncodeFrameHead(const Frame& frame, const Histogram& histogram,
                                        PixelFormat format, Window window,
                                        const StreamFigures& figures)
{
    std::array<uint8_t, 64> out{};
    Put(out, 0, kFrameMagic);
    Put(out, 4, uint16_t(kFrameHeaderBytes));
    Put(out, 6, uint16_t(format));
    Put(out, 8, frame.number);
    Put(out, 12, frame.width);
    Put(out, 16, frame.height);
    Put(out, 20, window.low);
    Put(out, 22, window.high);
    Put(out, 24, histogram.darkest);
    Put(out, 26, histogram.brightest);
    Put(out, 28, figures.received);
    Put(out, 32, figures.notPosted);
    Put(out, 36, figures.skipped);
    Put(out, 40, figures.rate);
    Put(out, 44, figures.latencyAverage);
    Put(out, 48, figures.latencyMax);
    Put(out, 52, uint32_t(kHistogramBins));
    Put(out, 56, uint32_t(figures.streaming ? 1 : 0));
    return out;
}

std::vector<uint8_t> EncodeFrameBody(const Frame& frame, const Histogram& histogram,
                                     PixelFormat format, Window window)
{
    const size_t count = size_t(frame.width) * frame.height;
    const size_t pixelBytes = format == PixelFormat::kGray8 ? 1 : 2;
    std::vector<uint8_t> out(kFrameHeaderBytes - 64 + count * pixelBytes);
    std::memcpy(out.data(), histogram.bins.data(), 4 * kHistogramBins);
    uint8_t* pixels = out.data() + kFrameHeaderBytes - 64;
    if (format == PixelFormat::kGray16) {
        std::memcpy(pixels, frame.pixels.data(), 2 * count);
        return out;
    }
    // One lookup per pixel: the window's ramp, once per frame.
    std::vector<uint8_t> ramp(65536);
    const uint32_t low = window.low, high = std::max<uint32_t>(window.high, low + 1);
    for (uint32_t v = 0; v < 65536; ++v)
        ramp[v] = v <= low ? 0 : v >= high ? 255 : uint8_t((v - low) * 255 / (high - low));
    for (size_t i = 0; i < count; ++i)
        pixels[i] = ramp[frame.pixels[i]];
    return out;
}

std::vector<uint8_t> EncodeFrame(const Frame& frame, const Histogram& histogram,
                                 PixelFormat format, Window window, const StreamFigures& figures)
{
    const std::array<uint8_t, 64> head =
        EncodeFrameHead(frame, histogram, format, window, figures);
    std::vector<uint8_t> out(head.begin(), head.end());
    const std::vector<uint8_t> body = EncodeFrameBody(frame, histogram, format, window);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

SharedBodies::Body SharedBodies::Get(const Frame& frame, uint64_t version,
                                     const Histogram& histogram, PixelFormat format, Window window)
{
    if (version != m_version) {
        m_entries.clear();
        m_version = version;
    }
    // 16-bit pixels are the same whatever window the page starts from.
    const bool byWindow = format == PixelFormat::kGray8;
    for (const Entry& e : m_entries)
        if (e.format == format &&
            (!byWindow || (e.window.low == window.low && e.window.high == window.high)))
            return e.body;
    Body body = std::make_shared<const std::vector<uint8_t>>(
        EncodeFrameBody(frame, histogram, format, window));
    // A page that changes its window again and again while the stream stands still must not
    // fill the cache: bodies no page is sending go first, and past the bound none is kept.
    if (m_entries.size() >= kMaxHeld)
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [](const Entry& e) { return e.body.use_count() == 1; }),
                        m_entries.end());
    if (m_entries.size() < kMaxHeld)
        m_entries.push_back({format, window, body});
    return body;
}

}  // namespace detctl::view
