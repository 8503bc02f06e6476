#include "chunk_codec.h"

#include <bitshuffle.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace detrecord {
namespace {

constexpr size_t kPixelBytes = sizeof(uint16_t);
// The chunk's header: the frame's byte count (64 bits) and the block size in bytes (32 bits),
// both big-endian, as the filter writes and reads them.
constexpr size_t kHeaderBytes = 12;
// Bitshuffle transposes in groups of eight elements; what is left over is stored as it is.
constexpr size_t kGroup = 8;

void PutBigEndian(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        at[i] = static_cast<uint8_t>(value & 0xFF);
}

uint64_t GetBigEndian(const uint8_t* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | at[i];
    return value;
}

size_t BitshuffleBlock()
{
    return bshuf_default_block_size(kPixelBytes);
}

// The filter's chunk: its header, then each block of pixels bitshuffled and LZ4-compressed behind
// its big-endian length, then the pixels that fill no group of 8 as they are. The blocks are
// made here, not by bshuf_compress_lz4: that one gives LZ4 only the block's own size for its
// output, so a block that does not compress comes back empty and its pixels are lost.
bool EncodeBslz4(const uint16_t* pixels, size_t count, std::vector<uint8_t>& out)
{
    const size_t block = BitshuffleBlock();
    PutBigEndian(out.data(), uint64_t(count) * kPixelBytes, 8);
    PutBigEndian(out.data() + 8, block * kPixelBytes, 4);
    thread_local std::vector<uint8_t> shuffled;
    shuffled.resize(block * kPixelBytes);
    const auto* in = reinterpret_cast<const uint8_t*>(pixels);
    size_t at = kHeaderBytes, done = 0;
    const size_t grouped = count - count % kGroup;
    while (done < grouped) {
        const size_t n = std::min(block, grouped - done);
        // The library's signature takes a mutable input it does not write.
        if (bshuf_bitshuffle(const_cast<uint8_t*>(in + done * kPixelBytes), shuffled.data(), n,
                             kPixelBytes, n) < 0)
            return false;
        const int bound = LZ4_compressBound(int(n * kPixelBytes));
        if (out.size() - at < size_t(bound) + 4)
            return false;
        const int packed = LZ4_compress_default(reinterpret_cast<const char*>(shuffled.data()),
                                                reinterpret_cast<char*>(out.data() + at + 4),
                                                int(n * kPixelBytes), bound);
        if (packed <= 0)
            return false;
        PutBigEndian(out.data() + at, uint64_t(packed), 4);
        at += 4 + size_t(packed);
        done += n;
    }
    const size_t rest = (count - grouped) * kPixelBytes;
    std::memcpy(out.data() + at, in + done * kPixelBytes, rest);
    out.resize(at + rest);
    return true;
}

bool DecodeBslz4(const uint8_t* chunk, size_t size, uint16_t* pixels, size_t count)
{
    if (size < kHeaderBytes || GetBigEndian(chunk, 8) != uint64_t(count) * kPixelBytes)
        return false;
    const uint64_t blockBytes = GetBigEndian(chunk + 8, 4);
    if (blockBytes == 0 || blockBytes % (kPixelBytes * kGroup) != 0)
        return false;
    const size_t block = size_t(blockBytes / kPixelBytes);
    const uint8_t* in = chunk + kHeaderBytes;
    const uint8_t* const end = chunk + size;
    auto* out = reinterpret_cast<uint8_t*>(pixels);
    std::vector<uint8_t> shuffled(std::min(block, count) * kPixelBytes);

    size_t done = 0;
    const size_t grouped = count - count % kGroup;
    while (done < grouped) {
        const size_t n = std::min(block, grouped - done);
        if (end - in < 4)
            return false;
        const uint64_t packed = GetBigEndian(in, 4);
        in += 4;
        if (packed > uint64_t(end - in) || packed > uint64_t(std::numeric_limits<int>::max()))
            return false;
        const int bytes = LZ4_decompress_safe(reinterpret_cast<const char*>(in),
                                              reinterpret_cast<char*>(shuffled.data()),
                                              int(packed), int(n * kPixelBytes));
        if (bytes != int(n * kPixelBytes))
            return false;
        if (bshuf_bitunshuffle(shuffled.data(), out + done * kPixelBytes, n, kPixelBytes, n) < 0)
            return false;
        in += packed;
        done += n;
    }
    const size_t rest = (count - grouped) * kPixelBytes;
    if (size_t(end - in) != rest)
        return false;
    std::memcpy(out + done * kPixelBytes, in, rest);
    return true;
}

} // namespace

ChunkFilter FilterOf(ChunkCompression compression)
{
    switch (compression) {
    case ChunkCompression::None:
        return {};
    case ChunkCompression::Deflate:
        return {kDeflateFilterId, {kDeflateLevel}};
    case ChunkCompression::Bslz4:
        return {kBitshuffleFilterId,
                {BSHUF_VERSION_MAJOR, BSHUF_VERSION_MINOR, unsigned(kPixelBytes), 0,
                 kBitshuffleLz4}};
    }
    return {};
}

std::vector<unsigned> DeclaredCdValues(ChunkCompression compression)
{
    if (compression == ChunkCompression::Bslz4)
        return {0, kBitshuffleLz4};
    return FilterOf(compression).cdValues;
}

bool ParseChunkCompression(std::string_view name, ChunkCompression& out)
{
    for (auto c : {ChunkCompression::None, ChunkCompression::Deflate, ChunkCompression::Bslz4}) {
        if (name == NameOf(c)) {
            out = c;
            return true;
        }
    }
    return false;
}

std::string_view NameOf(ChunkCompression compression)
{
    switch (compression) {
    case ChunkCompression::None: return "none";
    case ChunkCompression::Deflate: return "deflate";
    case ChunkCompression::Bslz4: return "bslz4";
    }
    return "";
}

size_t MaxChunkBytes(ChunkCompression compression, size_t count)
{
    switch (compression) {
    case ChunkCompression::None:
        return count * kPixelBytes;
    case ChunkCompression::Deflate:
        return compressBound(uLong(count * kPixelBytes));
    case ChunkCompression::Bslz4:
        return kHeaderBytes + bshuf_compress_lz4_bound(count, kPixelBytes, BitshuffleBlock());
    }
    return 0;
}

bool EncodeChunk(ChunkCompression compression, const uint16_t* pixels, size_t count,
                 std::vector<uint8_t>& out)
{
    const size_t raw = count * kPixelBytes;
    out.resize(MaxChunkBytes(compression, count));
    switch (compression) {
    case ChunkCompression::None:
        std::memcpy(out.data(), pixels, raw);
        return true;
    case ChunkCompression::Deflate: {
        uLongf length = uLongf(out.size());
        if (compress2(out.data(), &length, reinterpret_cast<const Bytef*>(pixels), uLong(raw),
                      int(kDeflateLevel)) != Z_OK)
            break;
        out.resize(length);
        return true;
    }
    case ChunkCompression::Bslz4:
        if (EncodeBslz4(pixels, count, out))
            return true;
        break;
    }
    out.clear();
    return false;
}

bool DecodeChunk(ChunkCompression compression, const uint8_t* chunk, size_t size,
                 uint16_t* pixels, size_t count)
{
    const size_t raw = count * kPixelBytes;
    switch (compression) {
    case ChunkCompression::None:
        if (size != raw)
            return false;
        std::memcpy(pixels, chunk, raw);
        return true;
    case ChunkCompression::Deflate: {
        uLongf length = uLongf(raw);
        return uncompress(reinterpret_cast<Bytef*>(pixels), &length, chunk, uLong(size)) == Z_OK
               && length == raw;
    }
    case ChunkCompression::Bslz4:
        return DecodeBslz4(chunk, size, pixels, count);
    }
    return false;
}

} // namespace detrecord
