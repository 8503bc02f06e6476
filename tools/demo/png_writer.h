// A minimal PNG writer for 16-bit grayscale images: uncompressed (stored) deflate blocks, so it
// needs no compression library; viewers open it like any other PNG.
#ifndef DETPROXY_DEMO_PNG_WRITER_H
#define DETPROXY_DEMO_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

// pixels: height rows of width samples, row after row. False when the file cannot be written.
bool WriteGray16Png(const std::wstring& path, uint32_t width, uint32_t height,
                    const uint16_t* pixels);

#endif
