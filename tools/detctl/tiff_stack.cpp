#include "tiff_stack.h"

#include <tiffio.h>

#include <stdexcept>
#include <system_error>

namespace detctl {

namespace {

// Room below 4 GB for the directories and tags of the pages.
constexpr uint64_t kClassicTiffLimit = (uint64_t(1) << 32) - (uint64_t(64) << 20);
constexpr uint64_t kPageOverhead = 4096;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& why)
{
    throw std::runtime_error("cannot write " + path.string() + ": " + why);
}

}  // namespace

bool TiffStack::NeedsBigTiff(uint32_t plannedPages, uint64_t pageBytes)
{
    return uint64_t(plannedPages) * (pageBytes + kPageOverhead) > kClassicTiffLimit;
}

std::string TiffStack::ImageJDescription(uint32_t pages)
{
    const std::string n = std::to_string(pages);
    return "ImageJ=1.11a\nimages=" + n + "\nframes=" + n + "\nhyperstack=true\nloop=false\n";
}

TiffStack::TiffStack(const std::filesystem::path& path, uint32_t plannedPages, uint64_t pageBytes,
                     bool deflate)
    : m_path(path), m_big(NeedsBigTiff(plannedPages, pageBytes)), m_deflate(deflate),
      m_planned(plannedPages)
{
    CatchTiffMessages();
    m_tiff = TIFFOpenW(path.wstring().c_str(), m_big ? "w8" : "w");
    if (!m_tiff)
        Fail(path, LastTiffMessage());
}

TiffStack::~TiffStack()
{
    if (m_tiff)
        TIFFClose(m_tiff);
}

void TiffStack::Add(Gray16Image page)
{
    CatchTiffMessages();
    if (m_pages == 0)
        page.description = ImageJDescription(m_planned);
    if (!WriteTiffPage(m_tiff, page, m_deflate))
        Fail(m_path, LastTiffMessage());
    ++m_pages;
}

void TiffStack::Close()
{
    if (!m_tiff)
        return;
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    if (m_pages == 0) {
        // No frame came: a file without pages is no TIFF any reader opens.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        return;
    }
    if (m_pages == m_planned)
        return;
    // Fewer frames came than were planned: the first page's directory is written anew with the
    // count of the pages there are.
    CatchTiffMessages();
    TIFF* tiff = TIFFOpenW(m_path.wstring().c_str(), "r+");
    bool done = tiff && TIFFSetDirectory(tiff, 0) == 1 &&
                TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION,
                             ImageJDescription(m_pages).c_str()) == 1 &&
                TIFFRewriteDirectory(tiff) == 1;
    if (tiff)
        TIFFClose(tiff);
    if (!done)
        Fail(m_path, "the page count: " + LastTiffMessage());
}

}  // namespace detctl
