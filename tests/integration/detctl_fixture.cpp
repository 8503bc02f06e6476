#include "detctl_fixture.h"

#include <tiffio.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace detctl_testing {

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in{std::filesystem::path(Widen(path)), std::ios::binary};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A PNG reader for 16-bit grayscale: every chunk's CRC checked, IDAT inflated by zlib, each row
// unfiltered by its own filter type. A failed check is a test failure.
Gray16 ReadPng(const std::string& path)
{
    Gray16 image;
    const std::vector<uint8_t> file = FileBytes(path);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(file.size() > 8 && std::memcmp(file.data(), signature, 8) == 0);
    std::vector<uint8_t> compressed;
    bool ended = false;
    for (size_t at = 8; at + 12 <= file.size() && !ended;) {
        const uint32_t length = BigEndian32(&file[at]);
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "chunk past the end of the file";
            return {};
        }
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const uint8_t* data = &file[at + 8];
        EXPECT_EQ(crc32(0, &file[at + 4], length + 4), BigEndian32(data + length)) << type;
        if (type == "IHDR") {
            image.width = BigEndian32(data);
            image.height = BigEndian32(data + 4);
            EXPECT_EQ(data[8], 16) << "bit depth";
            EXPECT_EQ(data[9], 0) << "grayscale";
            EXPECT_EQ(data[12], 0) << "not interlaced";
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        }
        ended = type == "IEND";
        at += 12 + length;
    }
    EXPECT_TRUE(ended) << "no IEND";
    const size_t rowBytes = 1 + size_t(image.width) * 2;
    std::vector<uint8_t> raw(rowBytes * image.height + 1);
    uLongf rawLength = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawLength, compressed.data(), uLong(compressed.size())), Z_OK);
    EXPECT_EQ(rawLength, rowBytes * image.height);
    std::vector<uint8_t> previous(rowBytes, 0), row(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = &raw[y * rowBytes];
        for (size_t i = 1; i < rowBytes; ++i) {
            const int a = i > 2 ? row[i - 2] : 0, b = previous[i], c = i > 2 ? previous[i - 2] : 0;
            int predicted = 0;
            switch (in[0]) {
            case 0: break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: ADD_FAILURE() << "filter type " << int(in[0]); return {};
            }
            row[i] = uint8_t(in[i] + predicted);
        }
        for (uint32_t x = 0; x < image.width; ++x)
            image.pixels.push_back(uint16_t(row[1 + 2 * x] << 8 | row[2 + 2 * x]));
        previous = row;
    }
    return image;
}

Gray16 ReadTiffPage(TIFF* tiff, uint16_t compression)
{
    Gray16 image;
    uint16_t bits = 0, samples = 0, photometric = 0, stored = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &stored);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(stored, compression);
    std::vector<uint16_t> row(image.width);
    for (uint32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            ADD_FAILURE() << "row " << y;
            break;
        }
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    return image;
}

Gray16 ReadTiff(const std::string& path, uint16_t compression)
{
    TIFF* tiff = TIFFOpenW(Widen(path).c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return {};
    }
    Gray16 image = ReadTiffPage(tiff, compression);
    TIFFClose(tiff);
    return image;
}

}  // namespace detctl_testing
