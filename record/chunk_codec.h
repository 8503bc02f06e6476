// One frame's uint16 pixels as the bytes of one HDF5 chunk, encoded off the event thread so that
// the chunk goes to the file by a direct chunk write (or into a stream message) unchanged, and
// any reader decodes it through the filter the dataset declares. Pixels are little-endian, as on
// every target we build for, and as the dataset's type says.
#ifndef DETPROXY_RECORD_CHUNK_CODEC_H
#define DETPROXY_RECORD_CHUNK_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace detrecord {

enum class ChunkCompression { None, Deflate, Bslz4 };

// HDF5's filter numbers: deflate is built in, 32008 is bitshuffle's registered number.
inline constexpr unsigned kDeflateFilterId = 1;
inline constexpr unsigned kBitshuffleFilterId = 32008;
// Fast enough for a writer thread to keep up with a frame stream; detector data gains little
// from higher levels.
inline constexpr unsigned kDeflateLevel = 1;
// Bitshuffle's compression number for LZ4 inside its filter parameters.
inline constexpr unsigned kBitshuffleLz4 = 2;

// The filter a dataset of these chunks declares: its number and parameters as they end up in the
// file (for bitshuffle the filter's own set_local fills in version, element size and block size
// from the two the writer gives; these are the five values a reader then finds). No filter (id
// 0, no values) for None.
struct ChunkFilter
{
    unsigned id = 0;
    std::vector<unsigned> cdValues;
};
ChunkFilter FilterOf(ChunkCompression compression);
// The two values a writer passes to H5Pset_filter for bitshuffle (block size 0: the filter's
// default, LZ4); the rest are the filter's to fill in.
std::vector<unsigned> DeclaredCdValues(ChunkCompression compression);

// "none", "deflate", "bslz4"; false for any other name.
bool ParseChunkCompression(std::string_view name, ChunkCompression& out);
std::string_view NameOf(ChunkCompression compression);

// The most bytes EncodeChunk can produce for `count` pixels.
size_t MaxChunkBytes(ChunkCompression compression, size_t count);

// Encodes `count` pixels into `out` (resized to the chunk's length; its capacity is kept, so a
// writer thread reuses one buffer). False, with `out` empty, when the compressor fails.
bool EncodeChunk(ChunkCompression compression, const uint16_t* pixels, size_t count,
                 std::vector<uint8_t>& out);

// Decodes one chunk into exactly `count` pixels. The chunk is untrusted input (a file, a
// message): every length in it is checked against the chunk and the frame; false when the
// chunk is malformed or does not decode to `count` pixels.
bool DecodeChunk(ChunkCompression compression, const uint8_t* chunk, size_t size,
                 uint16_t* pixels, size_t count);

} // namespace detrecord

#endif
