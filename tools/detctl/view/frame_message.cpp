#include "frame_message.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

uint32_t BinningFor(uint32_t width, uint32_t height, uint32_t drawnWidth, uint32_t drawnHeight)
{
    if (drawnWidth == 0 || drawnHeight == 0)
        return 1;
    const uint32_t factor = std::min(width / drawnWidth, height / drawnHeight);
    return std::clamp<uint32_t>(factor, 1, kMaxBinning);
}

void Bin(const Frame& frame, uint32_t factor, Frame& out)
{
    factor = std::max<uint32_t>(factor, 1);
    const uint32_t width = (frame.width + factor - 1) / factor;
    const uint32_t height = (frame.height + factor - 1) / factor;
    out.number = frame.number;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height);
    // A row of block sums at a time: the frame is read once, row after row.
    std::vector<uint32_t> sums(width);
    for (uint32_t by = 0; by < height; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        const uint32_t y0 = by * factor, y1 = std::min(y0 + factor, frame.height);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint16_t* row = frame.pixels.data() + size_t(y) * frame.width;
            for (uint32_t x = 0; x < frame.width; ++x)
                sums[x / factor] += row[x];
        }
        for (uint32_t bx = 0; bx < width; ++bx) {
            const uint32_t x0 = bx * factor, x1 = std::min(x0 + factor, frame.width);
            out.pixels[size_t(by) * width + bx] = uint16_t(sums[bx] / ((x1 - x0) * (y1 - y0)));
        }
    }
}

std::array<uint8_t, 64> EncodeFrameHead(const Frame& frame, const Histogram& histogram,
                                        PixelFormat format, Window window,
                                        const StreamFigures& figures, uint16_t binning)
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
    Put(out, 60, binning);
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
                                     const Histogram& histogram, PixelFormat format, Window window,
                                     uint32_t binning)
{
    if (version != m_version) {
        m_entries.clear();
        m_version = version;
    }
    // 16-bit pixels are the same whatever window the page starts from.
    const bool byWindow = format == PixelFormat::kGray8;
    for (const Entry& e : m_entries)
        if (e.format == format && e.binning == binning &&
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
        m_entries.push_back({format, window, binning, body});
    return body;
}

}  // namespace detctl::view
