// An acquisition as one multi-page TIFF through libtiff: a 16-bit page per frame, in the order
// the frames came, each named with its frame number and time stamp (PageName, DateTime). The
// first page's ImageDescription follows ImageJ's hyperstack form ("ImageJ=...\nimages=N\n
// frames=N\n..."), so that ImageJ and tifffile open the file as a time series.
//
// The file is a readable stack after every page, whatever ends the run: N is written with a
// fixed width and set in place to the pages there are after each page, so the first directory
// is never written anew; libtiff writes through our own file functions, which keep what a page
// overwrites of the file before it (the link to its directory) and, when a write of the page
// fails (a full disk), put that back and cut the file to the last whole page. BigTIFF when the
// planned pages could pass 4 GB.
#ifndef DETCTL_TIFF_STACK_H
#define DETCTL_TIFF_STACK_H

#include "image_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
    // The first page's description for that many pages, always of the same length.
    static std::string ImageJDescription(uint32_t pages);

    bool Big() const { return m_big; }
    uint32_t Pages() const { return m_pages; }
    // One page; throws std::runtime_error when it cannot be written. The file then holds the
    // pages before it, whole, and takes no more.
    void Add(Gray16Image page);
    // Closes the file (a file without pages is removed). Throws std::runtime_error when that
    // fails.
    void Close();

    // libtiff's file functions (public for their C signatures).
    struct File;

private:
    void Broken(const std::string& why);

    std::filesystem::path m_path;
    File* m_file = nullptr;
    TIFF* m_tiff = nullptr;
    bool m_big = false;
    bool m_deflate = false;
    uint32_t m_pages = 0;
    uint64_t m_countAt = 0;  // where the first page's description is in the file
};

}  // namespace detctl

#endif
