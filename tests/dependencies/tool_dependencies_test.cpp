// The command-line tool's dependencies as built and staged for the target: libtiff with only
// the codecs the tool writes, zlib linked in, CLI11's headers.
#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::filesystem::path ScratchFile(const std::string& name)
{
    // The tests run in the build folder.
    const auto dir = std::filesystem::current_path() / "work" / "tool_dependencies";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::filesystem::remove(path);
    return path;
}

// Both bytes of every pixel differ from each other and from the other pixels' bytes, so a
// swapped, truncated or misplaced sample shows.
constexpr uint32_t kWidth = 2, kHeight = 2;
constexpr std::array<uint16_t, kWidth * kHeight> kPixels{0x0102, 0xFEFD, 0x8040, 0x10EF};

struct TiffCase
{
    const char* name;
    uint16_t compression;
};

class TiffRoundTrip : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffRoundTrip, ASixteenBitImageReadsBackAsWritten)
{
    const TiffCase& c = GetParam();
    const std::wstring path = ScratchFile(std::string(c.name) + ".tif").wstring();

    TIFF* out = TIFFOpenW(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kHeight);
    ASSERT_EQ(TIFFSetField(out, TIFFTAG_COMPRESSION, c.compression), 1);
    for (uint32_t row = 0; row < kHeight; ++row) {
        std::array<uint16_t, kWidth> line{kPixels[row * kWidth], kPixels[row * kWidth + 1]};
        ASSERT_EQ(TIFFWriteScanline(out, line.data(), row, 0), 1) << "row " << row;
    }
    TIFFClose(out);

    TIFF* in = TIFFOpenW(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, compression = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(compression, c.compression);
    ASSERT_EQ(TIFFScanlineSize(in), tmsize_t(kWidth * sizeof(uint16_t)));
    for (uint32_t row = 0; row < kHeight; ++row) {
        std::array<uint16_t, kWidth> line{};
        ASSERT_EQ(TIFFReadScanline(in, line.data(), row, 0), 1) << "row " << row;
        EXPECT_EQ(line[0], kPixels[row * kWidth]) << "row " << row;
        EXPECT_EQ(line[1], kPixels[row * kWidth + 1]) << "row " << row;
    }
    TIFFClose(in);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TiffRoundTrip,
                         ::testing::Values(TiffCase{"Uncompressed", COMPRESSION_NONE},
                                           TiffCase{"Deflate", COMPRESSION_ADOBE_DEFLATE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffCodecs, OnlyUncompressedAndDeflateAreBuilt)
{
    struct Codec
    {
        const char* name;
        uint16_t scheme;
        bool built;
    };
    const Codec codecs[] = {
        {"none", COMPRESSION_NONE, true},         {"deflate", COMPRESSION_ADOBE_DEFLATE, true},
        {"old deflate", COMPRESSION_DEFLATE, true}, {"LZW", COMPRESSION_LZW, false},
        {"PackBits", COMPRESSION_PACKBITS, false}, {"JPEG", COMPRESSION_JPEG, false},
        {"CCITT G4", COMPRESSION_CCITTFAX4, false}, {"LZMA", COMPRESSION_LZMA, false},
        {"ZSTD", COMPRESSION_ZSTD, false},         {"WebP", COMPRESSION_WEBP, false},
    };
    for (const Codec& codec : codecs) {
        SCOPED_TRACE(codec.name);
        EXPECT_EQ(TIFFIsCODECConfigured(codec.scheme) != 0, codec.built);
    }
}

TEST(Zlib, CompressedDataInflatesToTheOriginal)
{
    // A 16-bit ramp, as an image row would be: it compresses, and every byte must come back.
    std::vector<uint8_t> data(65536);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i % 2 ? i >> 9 : i >> 1);
    uLongf packedLen = compressBound(uLong(data.size()));
    std::vector<Bytef> packed(packedLen);
    ASSERT_EQ(compress2(packed.data(), &packedLen, data.data(), uLong(data.size()), 6), Z_OK);
    EXPECT_LT(packedLen, data.size());

    std::vector<uint8_t> back(data.size() + 1);
    uLongf backLen = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &backLen, packed.data(), packedLen), Z_OK);
    ASSERT_EQ(backLen, data.size());
    back.resize(backLen);
    EXPECT_EQ(back, data);
}

TEST(Zlib, Crc32OfTheCheckStringIsTheStandardOne)
{
    // Every PNG chunk carries this CRC; 0xCBF43926 is the published check value of CRC-32.
    const char text[] = "123456789";
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text), 9);
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(Cli11, ParsesASubcommandWithItsArgumentAndRefusesABadValue)
{
    CLI::App app{"tool"};
    bool json = false;
    app.add_flag("--json", json);
    int id = 0;
    CLI::App* get = app.add_subcommand("get");
    get->add_option("id", id)->required();

    const char* good[] = {"tool", "--json", "get", "5001"};
    ASSERT_NO_THROW(app.parse(4, good));
    EXPECT_TRUE(json);
    EXPECT_TRUE(get->parsed());
    EXPECT_EQ(id, 5001);

    const char* bad[] = {"tool", "get", "five"};
    EXPECT_THROW(app.parse(3, bad), CLI::ParseError);
}

}  // namespace
