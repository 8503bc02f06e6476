// The chunk encoder: every compression decodes back to the frame, bitshuffle/LZ4 chunks carry the
// filter's framing (and bitshuffle's own decoder reads them), and malformed chunks are refused
// instead of read past their end.
#include "chunk_codec.h"

#include <bitshuffle.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using detrecord::ChunkCompression;

namespace {

const ChunkCompression kAll[] = {ChunkCompression::None, ChunkCompression::Deflate,
                                 ChunkCompression::Bslz4};

uint64_t BigEndian(const uint8_t* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | at[i];
    return value;
}

// A detector-like frame: a smooth ramp with noise in its low bits (noise alone over the whole
// range: no block compresses, and LZ4's output is longer than its input).
std::vector<uint16_t> NoisyFrame(size_t count, uint32_t seed, bool noiseOnly = false)
{
    std::mt19937 random(seed);
    std::vector<uint16_t> pixels(count);
    for (size_t i = 0; i < count; ++i)
        pixels[i] = noiseOnly ? uint16_t(random()) : uint16_t((i / 64) * 3 + (random() & 0x1F));
    return pixels;
}

struct SizeCase
{
    const char* what;
    size_t count;
    bool noiseOnly;
};

// Sizes around bitshuffle's groups of 8 and its 4096-pixel blocks, where the framing changes.
const SizeCase kSizes[] = {
    {"no pixels", 0, false},
    {"fewer than a group, stored as they are", 5, false},
    {"one group", 8, false},
    {"one block", 4096, false},
    {"a block, a partial block and a leftover", 4096 + 24 + 3, false},
    {"a 2048 x 1024 frame", 2048 * 1024, false},
    {"a frame of noise that does not compress", 3 * 4096 + 8, true},
};

TEST(ChunkCodec, EveryCompressionDecodesBackToTheFrame)
{
    std::vector<uint8_t> chunk;
    for (ChunkCompression compression : kAll) {
        for (const SizeCase& size : kSizes) {
            SCOPED_TRACE(testing::Message() << detrecord::NameOf(compression) << ", " << size.what);
            const std::vector<uint16_t> frame = NoisyFrame(size.count, uint32_t(size.count),
                                                       size.noiseOnly);
            ASSERT_TRUE(detrecord::EncodeChunk(compression, frame.data(), frame.size(), chunk));
            EXPECT_LE(chunk.size(), detrecord::MaxChunkBytes(compression, frame.size()));
            std::vector<uint16_t> back(size.count + 1, 0xBEEF);  // one guard pixel
            ASSERT_TRUE(detrecord::DecodeChunk(compression, chunk.data(), chunk.size(),
                                               back.data(), size.count));
            EXPECT_EQ(back.back(), 0xBEEF);
            back.pop_back();
            EXPECT_EQ(back, frame);
            if (compression == ChunkCompression::None) {
                EXPECT_EQ(0, std::memcmp(chunk.data(), frame.data(), chunk.size()));
            }
            // A frame of another size is not this chunk's.
            if (size.count > 0) {
                EXPECT_FALSE(detrecord::DecodeChunk(compression, chunk.data(), chunk.size(),
                                                    back.data(), size.count - 1));
            }
        }
    }
}

TEST(ChunkCodec, Bslz4ChunksCarryTheFilterFraming)
{
    const size_t count = 2 * 4096 + 24 + 3;
    const std::vector<uint16_t> frame = NoisyFrame(count, 7);
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(detrecord::EncodeChunk(ChunkCompression::Bslz4, frame.data(), count, chunk));
    ASSERT_GE(chunk.size(), 12u);
    EXPECT_EQ(BigEndian(chunk.data(), 8), count * 2);       // the frame's bytes
    EXPECT_EQ(BigEndian(chunk.data() + 8, 4), 8192u);       // the block, in bytes
    // Two full blocks and one of 24 pixels, each behind its big-endian length, then the three
    // leftover pixels as they are, and nothing after them.
    size_t at = 12;
    for (int block = 0; block < 3; ++block) {
        ASSERT_LE(at + 4, chunk.size());
        at += 4 + size_t(BigEndian(chunk.data() + at, 4));
    }
    ASSERT_EQ(at + 3 * 2, chunk.size());
    EXPECT_EQ(0, std::memcmp(chunk.data() + at, frame.data() + count - 3, 6));
    // Bitshuffle's own decoder reads the blocks behind the header.
    std::vector<uint16_t> back(count);
    EXPECT_EQ(bshuf_decompress_lz4(chunk.data() + 12, back.data(), count, 2, 4096),
              int64_t(chunk.size() - 12));
    EXPECT_EQ(back, frame);
}

TEST(ChunkCodec, DeclaresTheFilterReadersExpect)
{
    struct Case
    {
        ChunkCompression compression;
        unsigned id;
        std::vector<unsigned> cdValues, declared;
    };
    const Case cases[] = {
        {ChunkCompression::None, 0, {}, {}},
        {ChunkCompression::Deflate, 1, {1}, {1}},
        // Version 0.2 of the filter, 2-byte pixels, its default block, LZ4.
        {ChunkCompression::Bslz4, 32008, {0, 2, 2, 0, 2}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(detrecord::NameOf(c.compression));
        const detrecord::ChunkFilter filter = detrecord::FilterOf(c.compression);
        EXPECT_EQ(filter.id, c.id);
        EXPECT_EQ(filter.cdValues, c.cdValues);
        EXPECT_EQ(detrecord::DeclaredCdValues(c.compression), c.declared);
        ChunkCompression parsed{};
        ASSERT_TRUE(detrecord::ParseChunkCompression(detrecord::NameOf(c.compression), parsed));
        EXPECT_EQ(parsed, c.compression);
    }
    ChunkCompression parsed{};
    EXPECT_FALSE(detrecord::ParseChunkCompression("lz4", parsed));
    EXPECT_FALSE(detrecord::ParseChunkCompression("", parsed));
}

TEST(ChunkCodec, RefusesMalformedBslz4Chunks)
{
    const size_t count = 4096 + 24 + 3;
    const std::vector<uint16_t> frame = NoisyFrame(count, 3);
    std::vector<uint8_t> good;
    ASSERT_TRUE(detrecord::EncodeChunk(ChunkCompression::Bslz4, frame.data(), count, good));
    const size_t firstBlock = size_t(BigEndian(good.data() + 12, 4));

    struct Case
    {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&, size_t firstBlock);
    };
    const Case cases[] = {
        {"shorter than its header", [](std::vector<uint8_t>& c, size_t) { c.resize(11); }},
        {"cut inside a block", [](std::vector<uint8_t>& c, size_t) { c.resize(c.size() / 2); }},
        {"one leftover byte short", [](std::vector<uint8_t>& c, size_t) { c.pop_back(); }},
        {"a byte past its end", [](std::vector<uint8_t>& c, size_t) { c.push_back(0); }},
        {"another frame size in the header", [](std::vector<uint8_t>& c, size_t) { c[7] ^= 2; }},
        {"a block size of zero",
         [](std::vector<uint8_t>& c, size_t) { std::memset(c.data() + 8, 0, 4); }},
        {"a block size not a multiple of 8 pixels", [](std::vector<uint8_t>& c, size_t) { c[11] = 2; }},
        {"a block length past the chunk",
         [](std::vector<uint8_t>& c, size_t) { std::memset(c.data() + 12, 0x7F, 4); }},
        {"a block length with the sign bit",
         [](std::vector<uint8_t>& c, size_t) { c[12] = 0x80; }},
        {"a block that decodes short",
         [](std::vector<uint8_t>& c, size_t first) {
             // Its length one less: the LZ4 data ends early and the next length is misread.
             c[15] = uint8_t(c[15] - 1);
         }},
        {"LZ4 data that points before the block",
         [](std::vector<uint8_t>& c, size_t first) {
             // Every byte of the first block a match token with the largest offset.
             for (size_t i = 16; i < 16 + first; ++i)
                 c[i] = 0xFF;
         }},
    };
    std::vector<uint16_t> back(count + 1, 0xBEEF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> chunk = good;
        c.spoil(chunk, firstBlock);
        EXPECT_FALSE(detrecord::DecodeChunk(ChunkCompression::Bslz4, chunk.data(), chunk.size(),
                                            back.data(), count));
        EXPECT_EQ(back.back(), 0xBEEF);
    }
    // The unspoilt chunk still decodes: the cases fail for what they spoil.
    EXPECT_TRUE(detrecord::DecodeChunk(ChunkCompression::Bslz4, good.data(), good.size(),
                                       back.data(), count));
}

TEST(ChunkCodec, RefusesChunksOfTheWrongLengthForNoneAndDeflate)
{
    const std::vector<uint16_t> frame = NoisyFrame(1000, 5);
    std::vector<uint16_t> back(frame.size());
    for (ChunkCompression compression : {ChunkCompression::None, ChunkCompression::Deflate}) {
        SCOPED_TRACE(detrecord::NameOf(compression));
        std::vector<uint8_t> chunk;
        ASSERT_TRUE(detrecord::EncodeChunk(compression, frame.data(), frame.size(), chunk));
        EXPECT_FALSE(detrecord::DecodeChunk(compression, chunk.data(), chunk.size() - 1,
                                            back.data(), back.size()));
        if (compression == ChunkCompression::Deflate) {
            chunk[chunk.size() / 2] ^= 0x55;  // the stream's checksum no longer holds
            EXPECT_FALSE(detrecord::DecodeChunk(compression, chunk.data(), chunk.size(),
                                                back.data(), back.size()));
        }
    }
}

} // namespace
