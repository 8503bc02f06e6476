// 16-bit grayscale image files that ImageJ/Fiji and ordinary viewers open: TIFF through libtiff
// (uncompressed or deflate, min-is-black), PNG with our own chunk writer and zlib's deflate.
#ifndef DETCTL_IMAGE_FILES_H
#define DETCTL_IMAGE_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace detctl {

struct Gray16Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> pixels;  // rows of width samples, one after the other
    std::string description;       // stored in the file where the format has a place for it
};

// Throw std::runtime_error saying why the file could not be written.
void WriteTiff(const std::filesystem::path& path, const Gray16Image& image, bool deflate);
void WritePng(const std::filesystem::path& path, const Gray16Image& image);

}  // namespace detctl

#endif
