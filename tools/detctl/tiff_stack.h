// An acquisition as one multi-page TIFF through libtiff: a 16-bit page per frame, in the order
// the frames came, each named with its frame number and time stamp (PageName, DateTime). The
// first page's ImageDescription follows ImageJ's hyperstack form ("ImageJ=...\nimages=N\n
// frames=N\n..."), so that ImageJ and tifffile open the file as a time series; N is made right
// when the file is closed. BigTIFF when the planned pages could pass 4 GB.
#ifndef DETCTL_TIFF_STACK_H
#define DETCTL_TIFF_STACK_H

#include "image_files.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace detctl {

class TiffStack
{
public:
    // Throws std::runtime_error when the file cannot be made.
    TiffStack(const std::filesystem::path& path, uint32_t plannedPages, uint64_t pageBytes,
              bool deflate);
    ~TiffStack();
    TiffStack(const TiffStack&) = delete;
    TiffStack& operator=(const TiffStack&) = delete;

    static bool NeedsBigTiff(uint32_t plannedPages, uint64_t pageBytes);
    static std::string ImageJDescription(uint32_t pages);

    bool Big() const { return m_big; }
    uint32_t Pages() const { return m_pages; }
    // One page; throws std::runtime_error when it cannot be written.
    void Add(Gray16Image page);
    // Closes the file, the page count of the first page's description made right (a file
    // without pages is removed). Throws std::runtime_error when that fails.
    void Close();

private:
    std::filesystem::path m_path;
    TIFF* m_tiff = nullptr;
    bool m_big = false;
    bool m_deflate = false;
    uint32_t m_planned = 0;
    uint32_t m_pages = 0;
};

}  // namespace detctl

#endif
