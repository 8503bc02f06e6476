// The simulator's 16-bit test image: a diagonal ramp that moves with the frame number, so that a
// reader can tell frames apart and find a misplaced row or a swapped image from any single pixel.
// Shared by the simulator, which writes it, and by clients and tests, which check it in place.
#ifndef DAVREL_TEST_PATTERN_H
#define DAVREL_TEST_PATTERN_H

#include <cstdint>

namespace model {

// Pixel (x, y) of image 0 or 1 of a frame; x runs along nDim1, rows of nDim1 pixels follow each
// other along nDim2.
constexpr uint16_t TestPatternPixel(uint32_t frame, uint32_t image, uint32_t x, uint32_t y)
{
    return static_cast<uint16_t>(x + 3u * y + 257u * frame + (image ? 0x8000u : 0u));
}

// Writes one image of dim1 x dim2 pixels.
inline void FillTestPattern(uint16_t* pixels, uint32_t dim1, uint32_t dim2, uint32_t frame,
                            uint32_t image)
{
    for (uint32_t y = 0; y < dim2; ++y) {
        uint16_t* row = pixels + uint64_t(y) * dim1;
        const uint16_t first = TestPatternPixel(frame, image, 0, y);
        for (uint32_t x = 0; x < dim1; ++x)
            row[x] = static_cast<uint16_t>(first + x);
    }
}

// Index of the first pixel that differs from the pattern, or -1 when the image matches.
inline int64_t FindTestPatternMismatch(const uint16_t* pixels, uint32_t dim1, uint32_t dim2,
                                       uint32_t frame, uint32_t image)
{
    for (uint32_t y = 0; y < dim2; ++y) {
        const uint16_t* row = pixels + uint64_t(y) * dim1;
        const uint16_t first = TestPatternPixel(frame, image, 0, y);
        for (uint32_t x = 0; x < dim1; ++x)
            if (row[x] != static_cast<uint16_t>(first + x))
                return int64_t(y) * dim1 + x;
    }
    return -1;
}

}  // namespace model

#endif
