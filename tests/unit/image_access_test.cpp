// The public header's image accessors: where they find each image, and every bound they hold
// against dimensions and lengths that a service writes unchecked.
#include "detproxy/detproxy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kHeader = int32_t(sizeof(ImageHeader));

struct AccessCase
{
    const char* name;
    int32_t dim1, dim2, dataLen;
    bool first, second;  // each image is handed out
};

class ImageAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ImageAccess, HandsOutOnlyImagesThatFitTheDataAndTheArea)
{
    const AccessCase& c = GetParam();
    // As large as the largest case that hands out both images.
    static std::vector<uint8_t> area(sizeof(ImageHeader) + 2 * 2048 * 1024 * 2);
    const uint8_t* data = area.data();
    const ImageHeader header{c.dim1, c.dim2, 0, 0xDEADBEEFu, 0, 0xDEADBEEFu};
    const uint16_t* first = DetectorImage1(&header, data, c.dataLen);
    const uint16_t* second = DetectorImage2(&header, data, c.dataLen);
    if (c.first)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(first), data + sizeof(ImageHeader));
    else
        EXPECT_EQ(first, nullptr);
    if (c.second)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(second),
                  data + sizeof(ImageHeader) + size_t(c.dim1) * size_t(c.dim2) * 2);
    else
        EXPECT_EQ(second, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ImageAccess,
    ::testing::Values(
        AccessCase{"BothImagesExactly", 64, 32, kHeader + 2 * 64 * 32 * 2, true, true},
        AccessCase{"OneByteShortOfTheSecond", 64, 32, kHeader + 2 * 64 * 32 * 2 - 1, true, false},
        AccessCase{"OnlyTheFirst", 64, 32, kHeader + 64 * 32 * 2, true, false},
        AccessCase{"OneByteShortOfTheFirst", 64, 32, kHeader + 64 * 32 * 2 - 1, false, false},
        AccessCase{"HeaderOnly", 1, 1, kHeader, false, false},
        AccessCase{"NoData", 1, 1, 0, false, false},
        AccessCase{"NegativeLength", 1, 1, -1, false, false},
        AccessCase{"ZeroWidth", 0, 32, kMax, false, false},
        AccessCase{"NegativeHeight", 64, -1, kMax, false, false},
        AccessCase{"MostNegative", kMin, kMin, kMax, false, false},
        // 2048 x 1024 twice fills 16 MB of the 56 MB area.
        AccessCase{"FullFrame", 2048, 1024, kHeader + 2 * 2048 * 1024 * 2, true, true},
        // Both images fill the area but for the header: the second then ends past it.
        AccessCase{"SecondPastTheArea", 4096, 3584, kMax, true, false},
        AccessCase{"FirstPastTheArea", 8192, 3584, kMax, false, false},
        // Products that wrap in 32 bits: 65536 x 65536 x 2 is 0, 2^31-1 squared is odd.
        AccessCase{"ProductWrapsToZero", 65536, 65536, kMax, false, false},
        AccessCase{"LargestDimensions", kMax, kMax, kMax, false, false},
        AccessCase{"SecondWrapsInThirtyTwoBits", 32768, 32768, kMax, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageAccessNull, NoHeaderOrNoDataHandsOutNothing)
{
    uint8_t data[sizeof(ImageHeader) + 64] = {};
    const ImageHeader header{4, 4, 0, 0, 0, 0};
    EXPECT_EQ(DetectorImage1(nullptr, data, 1000), nullptr);
    EXPECT_EQ(DetectorImage2(&header, nullptr, 1000), nullptr);
}

}  // namespace
