// The room left on the disk of a folder, as the recorder's writers ask it before and after a
// write fails.
#ifndef DETRECORD_DISK_SPACE_H
#define DETRECORD_DISK_SPACE_H

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace detrecord {

// The bytes this process may still write on the disk that holds dir; UINT64_MAX when the system
// cannot tell.
inline uint64_t RoomOnDisk(const std::filesystem::path& dir)
{
    std::error_code ec;
    // With its closing separator, the form GetDiskFreeSpaceEx documents: without it the
    // runtime's space() reports the drive's root, not a disk mounted in a folder of it.
    const std::filesystem::space_info space = std::filesystem::space(dir / "", ec);
    if (ec)
        return UINT64_MAX;
    // On Windows, libstdc++ leaves a figure the system gave as 0 at its "unknown" value, all
    // ones: with the capacity known, an unknown room is none, a disk that is full.
    constexpr auto kUnknown = static_cast<std::uintmax_t>(-1);
    if (space.available == kUnknown && space.capacity != kUnknown)
        return 0;
    return uint64_t(space.available);
}

}  // namespace detrecord

#endif
