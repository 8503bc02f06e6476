/**
 * @file
 * The simulator's 16-bit test image, made to be looked at as well as checked: a diagonal ramp
 * over most of the 16-bit range that moves with the frame number, a bright disc that travels
 * along the rows, and the frame number in binary as a row of black and white cells near the top
 * left corner. The second image of a frame is the first one inverted. Every pixel is a function of
 * the frame, the image and its position alone, so a reader can check an image in place; a saved
 * frame shows its structure in any viewer without contrast adjustment.
 * Shared by the simulator, which writes it, and by clients and tests, which check it.
 */
#ifndef DAVREL_TEST_PATTERN_H
#define DAVREL_TEST_PATTERN_H

#include <cstdint>

namespace model {

namespace test_pattern {
/// The frame counter: 16 cells of kCell x kCell pixels, most significant bit first.
constexpr uint32_t kCell = 16;
/// The counter's left edge.
constexpr uint32_t kCounterX = 16;
/// The counter's top edge.
constexpr uint32_t kCounterY = 16;
/// The counter's cells.
constexpr uint32_t kCounterBits = 16;
/// The disc: its centre moves kDiscStep pixels along the rows per frame, over kDiscTravel pixels.
constexpr uint32_t kDiscRadius = 48;
/// The row of the disc's centre.
constexpr uint32_t kDiscY = 160;
/// How far the disc moves per frame.
constexpr uint32_t kDiscStep = 16;
/// The length of the disc's path before it starts over.
constexpr uint32_t kDiscTravel = 1856;
/// The disc's and a set cell's pixel.
constexpr uint16_t kBright = 0xFFFF;
/// A clear cell's pixel.
constexpr uint16_t kDark = 0x0000;

/// The ramp stays below the disc's brightness: (x + y) steps of 16, shifted 256 per frame, scaled
/// to three quarters of the range.
constexpr uint16_t Ramp(uint32_t frame, uint32_t x, uint32_t y)
{
    const uint32_t phase = ((x + y) * 16u + frame * 256u) & 0xFFFFu;
    return static_cast<uint16_t>(phase * 3u / 4u);
}

/// Whether pixel (x, y) lies in the frame's disc.
constexpr bool InDisc(uint32_t frame, uint32_t x, uint32_t y)
{
    const int64_t cx = kDiscRadius + int64_t(frame * kDiscStep % kDiscTravel);
    const int64_t dx = int64_t(x) - cx, dy = int64_t(y) - kDiscY;
    return dx * dx + dy * dy <= int64_t(kDiscRadius) * kDiscRadius;
}

/// -1 outside the counter, else the cell's bit of the frame number.
constexpr int CounterBit(uint32_t frame, uint32_t x, uint32_t y)
{
    if (y < kCounterY || y >= kCounterY + kCell || x < kCounterX ||
        x >= kCounterX + kCounterBits * kCell)
        return -1;
    const uint32_t cell = (x - kCounterX) / kCell;
    return int((frame >> (kCounterBits - 1 - cell)) & 1u);
}
}  // namespace test_pattern

/// Pixel (x, y) of image 0 or 1 of a frame; x runs along nDim1, rows of nDim1 pixels follow each
/// other along nDim2.
constexpr uint16_t TestPatternPixel(uint32_t frame, uint32_t image, uint32_t x, uint32_t y)
{
    namespace tp = test_pattern;
    const int bit = tp::CounterBit(frame, x, y);
    const uint16_t value = bit >= 0                   ? (bit ? tp::kBright : tp::kDark)
                           : tp::InDisc(frame, x, y) ? tp::kBright
                                                     : tp::Ramp(frame, x, y);
    return image ? static_cast<uint16_t>(0xFFFFu - value) : value;
}

/// Writes one image of dim1 x dim2 pixels: each row as the ramp, then the disc and the counter
/// where they cross it, so that the simulator keeps up with short frame intervals.
inline void FillTestPattern(uint16_t* pixels, uint32_t dim1, uint32_t dim2, uint32_t frame,
                            uint32_t image)
{
    namespace tp = test_pattern;
    const uint16_t flip = image ? 0xFFFF : 0;  // 0xFFFF - v is v ^ 0xFFFF
    const uint32_t discLeft = frame * tp::kDiscStep % tp::kDiscTravel;
    const uint32_t discEnd = discLeft + 2 * tp::kDiscRadius + 1;
    const uint32_t counterEnd = tp::kCounterX + tp::kCounterBits * tp::kCell;
    for (uint32_t y = 0; y < dim2; ++y) {
        uint16_t* row = pixels + uint64_t(y) * dim1;
        for (uint32_t x = 0; x < dim1; ++x)
            row[x] = static_cast<uint16_t>(tp::Ramp(frame, x, y) ^ flip);
        if (y + tp::kDiscRadius >= tp::kDiscY && y <= tp::kDiscY + tp::kDiscRadius)
            for (uint32_t x = discLeft; x < discEnd && x < dim1; ++x)
                if (tp::InDisc(frame, x, y))
                    row[x] = static_cast<uint16_t>(tp::kBright ^ flip);
        if (y >= tp::kCounterY && y < tp::kCounterY + tp::kCell)
            for (uint32_t x = tp::kCounterX; x < counterEnd && x < dim1; ++x)
                row[x] = TestPatternPixel(frame, image, x, y);
    }
}

/// Index of the first pixel that differs from the pattern, or -1 when the image matches.
inline int64_t FindTestPatternMismatch(const uint16_t* pixels, uint32_t dim1, uint32_t dim2,
                                       uint32_t frame, uint32_t image)
{
    for (uint32_t y = 0; y < dim2; ++y) {
        const uint16_t* row = pixels + uint64_t(y) * dim1;
        for (uint32_t x = 0; x < dim1; ++x)
            if (row[x] != TestPatternPixel(frame, image, x, y))
                return int64_t(y) * dim1 + x;
    }
    return -1;
}

}  // namespace model

#endif
