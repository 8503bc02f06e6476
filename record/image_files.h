// 16-bit grayscale image files that ImageJ/Fiji and ordinary viewers open: TIFF through libtiff
// (uncompressed or deflate, min-is-black), PNG with our own chunk writer and zlib's deflate.
#ifndef DETCTL_IMAGE_FILES_H
#define DETCTL_IMAGE_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct tiff;
typedef struct tiff TIFF;

namespace detctl {

struct Gray16Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    const uint16_t* pixels = nullptr;  // rows of width samples, one after the other
    std::string description;           // stored in the file where the format has a place for it
    std::string pageName;              // TIFF only, where not empty
    std::string dateTime;              // TIFF only: "YYYY:MM:DD HH:MM:SS", where not empty
};

// A path as UTF-8 text, for messages and reports whatever the system's code page.
std::string PathText(const std::filesystem::path& path);
// Throws std::runtime_error: "cannot write <path>: <why>".
[[noreturn]] void FailWrite(const std::filesystem::path& path, const std::string& why);

// Whether fewer than bytes (at least one) are free on the disk of that folder (RoomOnDisk).
bool DiskFull(const std::filesystem::path& dir, uint64_t bytes);
// Why a write of that many bytes into the file failed, asked once the failed write's bytes are
// gone again: a full disk said as such (the C library's error codes do not tell it apart
// everywhere), else libtiff's account.
std::string WriteFailure(const std::filesystem::path& file, uint64_t bytes,
                         const std::string& libraryMessage);

// Throw std::runtime_error saying why the file could not be written; what was written of it is
// left, closed, for the caller to remove.
void WriteTiff(const std::filesystem::path& path, const Gray16Image& image, bool deflate);
void WritePng(const std::filesystem::path& path, const Gray16Image& image);

// libtiff's messages of this thread, and a page written into an open file (one directory).
void CatchTiffMessages();
const std::string& LastTiffMessage();
bool WriteTiffPage(TIFF* tiff, const Gray16Image& image, bool deflate);

}  // namespace detctl

#endif
