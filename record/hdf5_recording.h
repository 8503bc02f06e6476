// A recording as HDF5 files in the NeXus layout: /entry (NXentry, start and end time),
// /entry/instrument/detector (NXdetector: the detector's attributes at the start with their
// units, the frame size), /entry/data (NXdata) with `data`, frames x height x width uint16, one
// chunk per frame, beside it each frame's number and time. Frames arrive as encoded chunks
// (chunk_codec.h) and go to the file by direct chunk writes; the file is written for readers that
// follow it (SWMR), flushed after every frame. With framesPerFile the frames go to data files of
// that many frames, which a master file links (external links data_000001, ...).
//
// Not thread-safe: one writer appends, in the order the frames are stored.
#ifndef DETPROXY_RECORD_HDF5_RECORDING_H
#define DETPROXY_RECORD_HDF5_RECORDING_H

#include "chunk_codec.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace detrecord {

struct DetectorValue
{
    enum Kind { kInteger, kReal, kText };
    std::string name;  // UTF-8, as the detector names the attribute
    Kind kind = kInteger;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::string unit;  // empty when the attribute has none
};

struct Hdf5Layout
{
    std::filesystem::path dir;
    ChunkCompression compression = ChunkCompression::None;
    uint32_t width = 0, height = 0;
    uint32_t framesPerFile = 0;  // 0: every frame in one file
    std::vector<DetectorValue> detector;
};

class Hdf5Recording
{
public:
    static constexpr const char* kFileName = "recording.h5";
    static constexpr const char* kMasterName = "recording_master.h5";

    // False where this build has no HDF5 (the 32-bit detctl).
    static bool Available();

    // Makes the (first) file; throws std::runtime_error with the reason.
    explicit Hdf5Recording(const Hdf5Layout& layout);
    ~Hdf5Recording();
    Hdf5Recording(const Hdf5Recording&) = delete;
    Hdf5Recording& operator=(const Hdf5Recording&) = delete;

    // Stores one frame's chunk after the ones before; throws std::runtime_error with the reason
    // (a full disk among them). The frames stored before stay readable, and nothing more is taken.
    void Append(int32_t frame, double timeMs, const uint8_t* chunk, size_t size);
    // Writes the end time and closes the files; throws std::runtime_error with the reason.
    void Close();

    uint64_t Frames() const;
    // The file a reader opens (the master with framesPerFile), and the one frame i went to.
    std::filesystem::path MainFile() const;
    std::filesystem::path FileOf(uint64_t frameIndex) const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace detrecord

#endif
