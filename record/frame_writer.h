// How the recorder keeps frames: one file per frame, or one file for the whole run. Every writer
// follows the same rules, so that the recorder reports the same way whatever the format: a
// failed Write has removed what it made of that frame and left what was whole before it
// readable; the recorder then stops writing and reports the reason once.
#ifndef DETCTL_FRAME_WRITER_H
#define DETCTL_FRAME_WRITER_H

#include "frame_pool.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace detctl {

struct RecordSettings;

class FrameWriter
{
public:
    virtual ~FrameWriter() = default;

    // Writes may run on several threads at once.
    virtual bool Concurrent() const = 0;
    // One frame, the sequence its place among the frames the recorder kept (0, 1, ...); returns
    // the file it went to. Throws std::runtime_error with the reason.
    virtual std::filesystem::path Write(uint32_t sequence, const FrameSlot& frame) = 0;
    // After the last Write, also after a failed one: the file is made whole. Throws
    // std::runtime_error when that fails.
    virtual void Close() = 0;
    // The single file of the run, where there is one.
    virtual std::filesystem::path File() const { return {}; }
    virtual bool BigTiff() const { return false; }
};

// The writer of the settings: a TIFF or PNG file per frame, or a TIFF stack (made at once; throws
// std::runtime_error when it cannot be).
std::unique_ptr<FrameWriter> MakeFrameWriter(const RecordSettings& settings, size_t slotPixels);

// A file name of the recorder's own ("frame_000012.tif", "frame_000012.png", "stack.tif"): what a
// run into the folder would replace or mix with.
bool IsRecorderFileName(const std::filesystem::path& name);

}  // namespace detctl

#endif
