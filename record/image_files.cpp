#include "image_files.h"

#include "disk_space.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace detctl {

namespace {

// libtiff reports through a process-wide handler; each writing thread keeps its last message.
thread_local std::string t_tiffError;

void KeepTiffError(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    t_tiffError = (module ? std::string(module) + ": " : std::string()) + text;
}

// PNG stores its numbers big-endian.
void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v)
{
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void PutChunk(std::ofstream& file, const char (&type)[5], const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> head;
    PutBigEndian32(head, uint32_t(data.size()));
    head.insert(head.end(), type, type + 4);
    // The CRC covers the type and the data, not the length.
    uLong crc = crc32(0, head.data() + 4, 4);
    if (!data.empty())  // zlib takes a null buffer for a request of the initial value
        crc = crc32(crc, data.data(), uInt(data.size()));
    std::vector<uint8_t> tail;
    PutBigEndian32(tail, uint32_t(crc));
    file.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    file.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
}

}  // namespace

std::string PathText(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void FailWrite(const std::filesystem::path& path, const std::string& why)
{
    throw std::runtime_error("cannot write " + PathText(path) + ": " + why);
}

bool DiskFull(const std::filesystem::path& dir, uint64_t bytes)
{
    return detrecord::RoomOnDisk(dir) < std::max<uint64_t>(bytes, 1);
}

std::string WriteFailure(const std::filesystem::path& file, uint64_t bytes,
                         const std::string& libraryMessage)
{
    if (DiskFull(file.parent_path(), bytes))
        return "the disk is full (" + std::to_string(detrecord::RoomOnDisk(file.parent_path())) +
               " bytes free)";
    return libraryMessage.empty() ? "the write failed" : libraryMessage;
}

void CatchTiffMessages()
{
    TIFFSetErrorHandler(&KeepTiffError);
    TIFFSetWarningHandler(nullptr);
    t_tiffError.clear();
}

const std::string& LastTiffMessage()
{
    return t_tiffError;
}

bool WriteTiffPage(TIFF* tiff, const Gray16Image& image, bool deflate)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // Uncompressed, the whole image is one strip and one write; compressed, strips of about
    // 256 KB keep libtiff's buffers small.
    const uint32_t rowBytes = std::max<uint32_t>(image.width * 2, 1);
    const uint32_t rows = deflate ? std::max<uint32_t>(1, (256u << 10) / rowBytes) : image.height;
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, std::min(rows, image.height));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "detctl");
    if (!image.description.empty())
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, image.description.c_str());
    if (!image.pageName.empty())
        TIFFSetField(tiff, TIFFTAG_PAGENAME, image.pageName.c_str());
    if (!image.dateTime.empty())
        TIFFSetField(tiff, TIFFTAG_DATETIME, image.dateTime.c_str());
    bool written = true;
    for (uint32_t y = 0, strip = 0; y < image.height && written; y += rowsPerStrip, ++strip) {
        const uint32_t n = std::min(rowsPerStrip, image.height - y);
        // libtiff takes a non-const buffer; it does not change it without a predictor.
        auto* rowsAt = const_cast<uint16_t*>(image.pixels + size_t(y) * image.width);
        const tmsize_t bytes = tmsize_t(n) * rowBytes;
        // Uncompressed samples in the machine's own order are the strip as it is stored: one
        // write of the whole image, where the encoder would copy it through its small buffer.
        written = (deflate ? TIFFWriteEncodedStrip(tiff, strip, rowsAt, bytes)
                           : TIFFWriteRawStrip(tiff, strip, rowsAt, bytes)) >= 0;
    }
    return written && TIFFWriteDirectory(tiff) == 1;
}

void WriteTiff(const std::filesystem::path& path, const Gray16Image& image, bool deflate)
{
    CatchTiffMessages();
    TIFF* tiff = TIFFOpenW(path.wstring().c_str(), "w");
    if (!tiff)
        FailWrite(path, t_tiffError);
    const bool written = WriteTiffPage(tiff, image, deflate);
    TIFFClose(tiff);
    if (!written)
        FailWrite(path, t_tiffError.empty() ? "the write failed" : t_tiffError);
}

namespace {

// Throws std::runtime_error with the reason; the stream may be left in any state.
void WritePngTo(std::ofstream& file, const std::filesystem::path& path, const Gray16Image& image)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.write(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));
    std::vector<uint8_t> header;
    PutBigEndian32(header, image.width);
    PutBigEndian32(header, image.height);
    // 16 bits, grayscale, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {16, 0, 0, 0, 0});
    PutChunk(file, "IHDR", header);
    if (!image.description.empty()) {
        std::vector<uint8_t> text = {'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'i', 'o', 'n', 0};
        text.insert(text.end(), image.description.begin(), image.description.end());
        PutChunk(file, "tEXt", text);
    }

    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        FailWrite(path, "zlib cannot start");
    // Each row: filter type 1 (each byte less the one two bytes before it, the same byte of the
    // previous sample), which makes smooth images small; then big-endian samples.
    const size_t rowBytes = 1 + size_t(image.width) * 2;
    std::vector<uint8_t> raw(rowBytes), filtered(rowBytes);
    std::vector<uint8_t> chunk(256 * 1024);
    std::vector<uint8_t> idat;
    int status = Z_OK;
    for (uint32_t y = 0; y <= image.height && status == Z_OK; ++y) {
        const bool last = y == image.height;
        if (!last) {
            const uint16_t* row = image.pixels + size_t(y) * image.width;
            for (uint32_t x = 0; x < image.width; ++x) {
                raw[1 + 2 * x] = uint8_t(row[x] >> 8);
                raw[2 + 2 * x] = uint8_t(row[x]);
            }
            filtered[0] = 1;
            for (size_t i = 1; i < rowBytes; ++i)
                filtered[i] = uint8_t(raw[i] - (i > 2 ? raw[i - 2] : 0));
            z.next_in = filtered.data();
            z.avail_in = uInt(rowBytes);
        }
        do {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_BUF_ERROR)
                status = Z_OK;  // nothing left to do for this row: not an error
            idat.insert(idat.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
            if (idat.size() >= chunk.size()) {
                PutChunk(file, "IDAT", idat);
                idat.clear();
            }
        } while (z.avail_out == 0 && status == Z_OK);
    }
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        FailWrite(path, "zlib could not compress it");
    if (!idat.empty())
        PutChunk(file, "IDAT", idat);
    PutChunk(file, "IEND", {});
    if (!file.flush())
        FailWrite(path, "the write failed");
}

}  // namespace

void WritePng(const std::filesystem::path& path, const Gray16Image& image)
{
    std::ofstream file{path, std::ios::binary};
    if (!file)
        FailWrite(path, "cannot open it");
    try {
        WritePngTo(file, path, image);
        file.close();
        if (file.fail())
            FailWrite(path, "the write failed");
    } catch (const std::exception&) {
        if (file.is_open())
            file.close();  // closed, so that the caller can remove it
        throw;
    }
}

}  // namespace detctl
