// A frame as the page receives it: one binary WebSocket message, a fixed little-endian header
// with the stream's figures and the frame's histogram, then the pixels, either the 16-bit values
// or an 8-bit rendering through a contrast window. view.js reads the same layout.
//
//   0 magic "DVF1"      4 header bytes (u16)    6 format (u16: 1 gray8, 2 gray16)
//   8 frame number     12 width               16 height
//  20 window low (u16) 22 window high (u16)   24 darkest pixel (u16) 26 brightest pixel (u16)
//  28 frames received  32 frames not posted   36 frames this page skipped
//  40 frames/s (f32)   44 latency average ms (f32)  48 latency max ms (f32)
//  52 histogram bins   56 flags (bit 0: streaming)  60 binning (u16, 1: none)  62 reserved
//  64 histogram: kHistogramBins u32 counts over 0..65535; then width x height pixels, rows of
//     width, 1 or 2 bytes each. A binned frame's width and height are the binned ones; its
//     histogram and window are those of the whole frame.
#ifndef DETCTL_VIEW_FRAME_MESSAGE_H
#define DETCTL_VIEW_FRAME_MESSAGE_H

#include "latest_frame.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace detctl::view {

constexpr uint32_t kFrameMagic = 0x31465644;  // "DVF1"
constexpr size_t kHistogramBins = 1024;
constexpr size_t kFrameHeaderBytes = 64 + 4 * kHistogramBins;

enum class PixelFormat : uint16_t
{
    kGray8 = 1,
    kGray16 = 2,
};

// The contrast window: pixels at low or darker are black, at high or brighter white.
struct Window
{
    uint16_t low = 0, high = 65535;
};

struct StreamFigures
{
    uint32_t received = 0;
    uint32_t notPosted = 0;
    uint32_t skipped = 0;
    float rate = 0, latencyAverage = 0, latencyMax = 0;
    bool streaming = false;
};

struct Histogram
{
    std::array<uint32_t, kHistogramBins> bins{};
    uint16_t darkest = 0, brightest = 0;
};

Histogram HistogramOf(const Frame& frame);

// Binning: each pixel the mean of a factor x factor block (rounded down); at the right and
// bottom edges a block holds what is left, so nothing is cut off.
constexpr uint32_t kMaxBinning = 16;
// The largest factor that still leaves at least the size the page draws at, within 1..16.
uint32_t BinningFor(uint32_t width, uint32_t height, uint32_t drawnWidth, uint32_t drawnHeight);
// The frame binned into out (whose pixels are reused); a factor of 1 copies.
void Bin(const Frame& frame, uint32_t factor, Frame& out);
// The window that clips the darkest and the brightest half percent of the pixels.
Window AutomaticWindow(const Histogram& histogram, uint64_t pixels);

// The message in two pieces: the 64 bytes that differ from page to page (the figures, the
// window), and the histogram with the pixels, which every page of the same rendering shares.
// The window is the one the 8-bit rendering used, and for 16 bits the one the page should start
// from.
std::array<uint8_t, 64> EncodeFrameHead(const Frame& frame, const Histogram& histogram,
                                        PixelFormat format, Window window,
                                        const StreamFigures& figures, uint16_t binning = 1);
std::vector<uint8_t> EncodeFrameBody(const Frame& frame, const Histogram& histogram,
                                     PixelFormat format, Window window);
// Both pieces in one buffer.
std::vector<uint8_t> EncodeFrame(const Frame& frame, const Histogram& histogram,
                                 PixelFormat format, Window window, const StreamFigures& figures);

// The bodies of the current frame, each rendering encoded once and the same immutable buffer
// handed to every page that takes it, so that memory grows with the renderings asked for, not
// with the pages. A page still sending an older frame keeps that buffer alive on its own.
class SharedBodies
{
public:
    using Body = std::shared_ptr<const std::vector<uint8_t>>;
    // The frame's version tells frames apart; a new version drops the older bodies.
    // The frame is the one sent: binned already where the binning is more than 1.
    Body Get(const Frame& frame, uint64_t version, const Histogram& histogram, PixelFormat format,
             Window window, uint32_t binning = 1);
    size_t Held() const { return m_entries.size(); }
    static constexpr size_t kMaxHeld = 8;

private:
    struct Entry
    {
        PixelFormat format;
        Window window;
        uint32_t binning;
        Body body;
    };
    uint64_t m_version = 0;
    std::vector<Entry> m_entries;
};

}  // namespace detctl::view

#endif
