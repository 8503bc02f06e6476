#include "tiff_stack.h"

#include <tiffio.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace detctl {

namespace {

// Room below 4 GB for the directories and tags of the pages.
constexpr uint64_t kClassicTiffLimit = (uint64_t(1) << 32) - (uint64_t(64) << 20);
constexpr uint64_t kPageOverhead = 4096;
constexpr uint16_t kDescriptionTag = 270;

uint64_t Little(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

// The file as libtiff sees it, through a descriptor of our own: every write is seen here.
struct TiffStack::File
{
    int fd = -1;
    uint64_t pos = 0;
    uint64_t end = 0;
    uint64_t wholeEnd = 0;  // the end of the last whole page
    bool refused = false;   // a write failed, or the file is closing: nothing more is written
    uint64_t failedBytes = 0;  // the write that failed
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> overwritten;  // by the page underway

    bool ReadAt(uint64_t at, void* into, size_t n) const
    {
        if (_lseeki64(fd, int64_t(at), SEEK_SET) < 0)
            return false;
        auto* p = static_cast<uint8_t*>(into);
        while (n > 0) {
            const int got = _read(fd, p, unsigned(std::min<size_t>(n, 1u << 30)));
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }

    bool WriteAt(uint64_t at, const void* from, size_t n) const
    {
        if (_lseeki64(fd, int64_t(at), SEEK_SET) < 0)
            return false;
        const auto* p = static_cast<const uint8_t*>(from);
        while (n > 0) {
            const int put = _write(fd, p, unsigned(std::min<size_t>(n, 1u << 30)));
            if (put <= 0)
                return false;
            p += put;
            n -= size_t(put);
        }
        return true;
    }

    // libtiff's file functions.
    static tmsize_t Read(thandle_t h, void* buffer, tmsize_t n)
    {
        File& f = *static_cast<File*>(h);
        const size_t want = size_t(std::min<uint64_t>(uint64_t(n), f.end > f.pos ? f.end - f.pos : 0));
        if (!f.ReadAt(f.pos, buffer, want))
            return -1;
        f.pos += want;
        return tmsize_t(want);
    }

    static tmsize_t Write(thandle_t h, void* buffer, tmsize_t n)
    {
        File& f = *static_cast<File*>(h);
        if (f.refused)
            return -1;
        if (f.pos < f.wholeEnd) {
            // Only the link to a new directory lands in what is whole: kept to be put back.
            std::vector<uint8_t> before(size_t(std::min<uint64_t>(uint64_t(n), f.wholeEnd - f.pos)));
            if (!f.ReadAt(f.pos, before.data(), before.size())) {
                f.refused = true;
                return -1;
            }
            f.overwritten.emplace_back(f.pos, std::move(before));
        }
        if (!f.WriteAt(f.pos, buffer, size_t(n))) {
            f.failedBytes = uint64_t(n);
            f.refused = true;
            return -1;
        }
        f.pos += uint64_t(n);
        f.end = std::max(f.end, f.pos);
        return n;
    }

    static toff_t Seek(thandle_t h, toff_t offset, int whence)
    {
        File& f = *static_cast<File*>(h);
        // Unsigned arithmetic: a backward move relative to the position wraps as it should.
        f.pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f.pos + offset : f.end + offset;
        return f.pos;
    }

    static int Close(thandle_t) { return 0; }  // the stack closes the descriptor itself
    static toff_t Size(thandle_t h) { return static_cast<File*>(h)->end; }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // After a page failed: what it changed of the whole pages is put back, the rest cut off.
    void Restore()
    {
        refused = true;
        for (auto it = overwritten.rbegin(); it != overwritten.rend(); ++it)
            WriteAt(it->first, it->second.data(), it->second.size());
        overwritten.clear();
        _chsize_s(fd, int64_t(wholeEnd));
        end = wholeEnd;
    }

    // The offset of the first directory's ImageDescription text, or 0.
    uint64_t DescriptionOffset(bool big) const
    {
        uint8_t head[16] = {};
        if (!ReadAt(0, head, sizeof(head)) || head[0] != 'I' || head[1] != 'I')
            return 0;
        const uint64_t ifd = big ? Little(head + 8, 8) : Little(head + 4, 4);
        const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueBytes = big ? 8 : 4;
        uint8_t countField[8] = {};
        if (!ReadAt(ifd, countField, size_t(countBytes)))
            return 0;
        const uint64_t entries = Little(countField, countBytes);
        std::vector<uint8_t> table(size_t(std::min<uint64_t>(entries, 4096)) * size_t(entryBytes));
        if (!ReadAt(ifd + uint64_t(countBytes), table.data(), table.size()))
            return 0;
        for (size_t i = 0; i < table.size(); i += size_t(entryBytes))
            if (Little(&table[i], 2) == kDescriptionTag)
                return Little(&table[i + size_t(entryBytes - valueBytes)], valueBytes);
        return 0;
    }
};

bool TiffStack::NeedsBigTiff(uint32_t plannedPages, uint64_t pageBytes)
{
    return uint64_t(plannedPages) * (pageBytes + kPageOverhead) > kClassicTiffLimit;
}

std::string TiffStack::ImageJDescription(uint32_t pages)
{
    // Ten digits hold any count, so the text keeps its length when the count changes in place;
    // ImageJ and tifffile read the leading zeros as the number.
    char text[96];
    std::snprintf(text, sizeof(text),
                  "ImageJ=1.11a\nimages=%010u\nframes=%010u\nhyperstack=true\nloop=false\n",
                  pages, pages);
    return text;
}

TiffStack::TiffStack(const std::filesystem::path& path, uint32_t plannedPages, uint64_t pageBytes,
                     bool deflate)
    : m_path(path), m_big(NeedsBigTiff(plannedPages, pageBytes)), m_deflate(deflate)
{
    m_file = new File;
    m_file->fd = _wopen(path.wstring().c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY,
                        _S_IREAD | _S_IWRITE);
    if (m_file->fd < 0) {
        const std::string why = std::generic_category().message(errno);
        delete m_file;
        m_file = nullptr;
        FailWrite(path, why);
    }
    CatchTiffMessages();
    m_tiff = TIFFClientOpen(PathText(path).c_str(), m_big ? "w8" : "w", m_file, &File::Read,
                            &File::Write, &File::Seek, &File::Close, &File::Size, &File::Map,
                            &File::Unmap);
    if (!m_tiff) {
        const std::string why = LastTiffMessage();
        _close(m_file->fd);
        delete m_file;
        m_file = nullptr;
        std::error_code ec;
        std::filesystem::remove(path, ec);
        FailWrite(path, why);
    }
    m_file->wholeEnd = m_file->end;  // the header
}

TiffStack::~TiffStack()
{
    try {
        Close();
    } catch (...) {
    }
}

void TiffStack::Broken(const std::string& why)
{
    m_file->Restore();
    FailWrite(m_path, WriteFailure(m_path, m_file->failedBytes, why));
}

void TiffStack::Add(Gray16Image page)
{
    if (!m_tiff || m_file->refused)
        FailWrite(m_path, "the stack takes no more pages after a failed one");
    CatchTiffMessages();
    if (m_pages == 0)
        page.description = ImageJDescription(1);
    if (!WriteTiffPage(m_tiff, page, m_deflate))
        Broken(LastTiffMessage());
    if (m_pages == 0) {
        m_countAt = m_file->DescriptionOffset(m_big);
        std::string found(page.description.size(), '\0');
        if (m_countAt == 0 || !m_file->ReadAt(m_countAt, found.data(), found.size()) ||
            found != page.description)
            Broken("the page count cannot be found in the first page");
    } else {
        const std::string count = ImageJDescription(m_pages + 1);
        if (!m_file->WriteAt(m_countAt, count.data(), count.size()))
            Broken("the page count: the write failed");
    }
    m_file->overwritten.clear();
    m_file->wholeEnd = m_file->end;
    ++m_pages;
}

void TiffStack::Close()
{
    if (!m_tiff)
        return;
    // Every page is whole already: nothing libtiff might still write on closing is wanted.
    m_file->refused = true;
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    const bool closed = _close(m_file->fd) == 0;
    delete m_file;
    m_file = nullptr;
    if (m_pages == 0) {
        // No frame came: a file without pages is no TIFF any reader opens.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        return;
    }
    if (!closed)
        FailWrite(m_path, "closing it failed");
}

}  // namespace detctl
