// The HDF5 recording where this build has no HDF5 (the 32-bit tree, to keep its build short).
#include "hdf5_recording.h"

#include <stdexcept>

namespace detrecord {

struct Hdf5Recording::State
{
};

bool Hdf5Recording::Available()
{
    return false;
}

Hdf5Recording::Hdf5Recording(const Hdf5Layout&)
{
    throw std::runtime_error("this detctl is built without HDF5: record HDF5 files with the "
                             "64-bit detctl");
}

Hdf5Recording::~Hdf5Recording() = default;
void Hdf5Recording::Append(int32_t, double, const uint8_t*, size_t) {}
void Hdf5Recording::Close() {}
uint64_t Hdf5Recording::Frames() const { return 0; }
std::filesystem::path Hdf5Recording::MainFile() const { return {}; }
std::filesystem::path Hdf5Recording::FileOf(uint64_t) const { return {}; }

}  // namespace detrecord
