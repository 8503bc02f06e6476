#include "davrel/image_event.h"

#include "davrel/test_pattern.h"

#include <cstring>

namespace model {

uint32_t ImageEventBytes(int32_t dim1, int32_t dim2)
{
    if (dim1 <= 0 || dim2 <= 0)
        return 0;
    const uint64_t bytes = sizeof(ImageHeader) + 4ull * uint64_t(dim1) * uint64_t(dim2);
    return bytes <= EVENT_DATA_SIZE ? static_cast<uint32_t>(bytes) : 0;
}

void WriteImageData(uint8_t* eventData, int32_t dim1, int32_t dim2, uint32_t frame)
{
    ImageHeader header{};
    header.nDim1 = dim1;
    header.nDim2 = dim2;
    header.nReserved1 = static_cast<int32_t>(frame);
    std::memcpy(eventData, &header, sizeof(header));
    if (ImageEventBytes(dim1, dim2) == 0)
        return;
    auto* image1 = reinterpret_cast<uint16_t*>(eventData + sizeof(ImageHeader));
    const uint32_t pixels = uint32_t(dim1) * uint32_t(dim2);
    FillTestPattern(image1, uint32_t(dim1), uint32_t(dim2), frame, 0);
    FillTestPattern(image1 + pixels, uint32_t(dim1), uint32_t(dim2), frame, 1);
}

}  // namespace model
