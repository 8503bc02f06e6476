// DetRecord.dll's C functions over the recording pipeline (frame pool, recorder, writers). Every
// exception stops here and becomes a result code with its text kept for DetRecordLastError().
#include "detproxy/record.h"

#include "frame_pool.h"
#include "frame_writer.h"
#include "hdf5_recording.h"
#include "recorder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

struct DetRecorder
{
    std::unique_ptr<detctl::FramePool> pool;
    std::unique_ptr<detctl::Recorder> recorder;
    uint32_t every = 1;
    uint32_t offered = 0, skipped = 0;  // the callback's thread
    bool finished = false;
    std::string failure, file;
};

namespace {

thread_local std::string t_lastError;

int32_t Fail(int32_t code, std::string why)
{
    t_lastError = std::move(why);
    return code;
}

std::filesystem::path FromUtf8(const char* text)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text)));
}

std::string ToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The folder exists, takes files and holds none of an earlier run (overwrite removes them: a run
// mixed into another's files would pass for one). Empty when it does, the reason otherwise.
int32_t PrepareFolder(const std::filesystem::path& dir, bool overwrite)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir))
        return Fail(DETRECORD_ERR_FOLDER, "cannot make the folder " + ToUtf8(dir) +
                                              (ec ? ": " + ec.message() : std::string()));
    std::vector<fs::path> earlier;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (detctl::IsRecorderFileName(it->path().filename()) && !it->is_directory())
            earlier.push_back(it->path());
    if (!earlier.empty() && !overwrite) {
        std::sort(earlier.begin(), earlier.end());
        return Fail(DETRECORD_ERR_FOLDER,
                    ToUtf8(dir) + " already holds " + std::to_string(earlier.size()) +
                        " file(s) of a recording (" + ToUtf8(earlier.front().filename()) +
                        "): choose another folder, or set overwrite to replace them");
    }
    for (const fs::path& file : earlier)
        if (!fs::remove(file, ec) && ec)
            return Fail(DETRECORD_ERR_FOLDER, "cannot remove " + ToUtf8(file) + ": " + ec.message());
    // A file made and removed again: the folder may exist and still take none (read-only).
    const fs::path probe = dir / "detrecord-write-check.tmp";
    std::ofstream check(probe, std::ios::binary);
    const bool writable = check.is_open();
    check.close();
    fs::remove(probe, ec);
    if (!writable)
        return Fail(DETRECORD_ERR_FOLDER, "cannot write into the folder " + ToUtf8(dir));
    return DETRECORD_OK;
}

int32_t Create(const DetRecordOptions& o, DetRecorder** out)
{
    if (o.size < sizeof(DetRecordOptions))
        return Fail(DETRECORD_ERR_ARGUMENT, "options.size is not sizeof(DetRecordOptions): "
                                            "fill the options with DetRecordDefaultOptions()");
    if (!o.folder || !*o.folder)
        return Fail(DETRECORD_ERR_ARGUMENT, "options.folder is empty");
    if (o.width == 0 || o.height == 0 || uint64_t(o.width) * o.height > (uint64_t(1) << 31))
        return Fail(DETRECORD_ERR_ARGUMENT, "options.width and options.height give the frame "
                                            "size: neither 0, at most 2^31 pixels");
    if (o.format < DETRECORD_FORMAT_TIFF || o.format > DETRECORD_FORMAT_HDF5)
        return Fail(DETRECORD_ERR_ARGUMENT, "options.format " + std::to_string(o.format) +
                                                " is no DETRECORD_FORMAT_ value");
    if (o.compression < DETRECORD_COMPRESSION_NONE || o.compression > DETRECORD_COMPRESSION_BSLZ4)
        return Fail(DETRECORD_ERR_ARGUMENT, "options.compression " +
                                                std::to_string(o.compression) +
                                                " is no DETRECORD_COMPRESSION_ value");
    if (o.compression == DETRECORD_COMPRESSION_BSLZ4 && o.format != DETRECORD_FORMAT_HDF5)
        return Fail(DETRECORD_ERR_ARGUMENT, "bitshuffle/LZ4 compresses HDF5 files only");
    if (o.compression == DETRECORD_COMPRESSION_DEFLATE && o.format == DETRECORD_FORMAT_PNG)
        return Fail(DETRECORD_ERR_ARGUMENT, "PNG files are always deflated: choose no compression");
    if (o.framesPerFile && o.format != DETRECORD_FORMAT_HDF5)
        return Fail(DETRECORD_ERR_ARGUMENT, "options.framesPerFile splits HDF5 files only");
    if (o.every == 0 || o.writers == 0 || o.writers > 64)
        return Fail(DETRECORD_ERR_ARGUMENT, "options.every is at least 1, options.writers 1 .. 64");
    if (o.format == DETRECORD_FORMAT_HDF5 && !detrecord::Hdf5Recording::Available())
        return Fail(DETRECORD_ERR_UNSUPPORTED, "this DetRecord.dll (" +
                                                   std::to_string(sizeof(void*) * 8) +
                                                   "-bit) is built without HDF5: record HDF5 "
                                                   "files with the 64-bit DetRecord.dll");
    const size_t pixels = size_t(o.width) * o.height;
    const uint64_t budget = uint64_t(o.bufferMb) << 20;
    if (detctl::FramePool::SlotsFor(pixels, budget) == 0)
        return Fail(DETRECORD_ERR_ARGUMENT, "options.bufferMb " + std::to_string(o.bufferMb) +
                                                " holds no frame of " + std::to_string(o.width) +
                                                " x " + std::to_string(o.height) + " pixels");

    const std::filesystem::path dir = FromUtf8(o.folder);
    if (const int32_t result = PrepareFolder(dir, o.overwrite != 0); result != DETRECORD_OK)
        return result;

    auto r = std::make_unique<DetRecorder>();
    r->every = o.every;
    try {
        r->pool = std::make_unique<detctl::FramePool>(pixels, budget);
    } catch (const std::bad_alloc&) {
        return Fail(DETRECORD_ERR_MEMORY, "cannot reserve " + std::to_string(o.bufferMb) +
                                              " MB for the frame buffers: choose less");
    }
    detctl::RecordSettings rs;
    rs.dir = dir;
    rs.png = o.format == DETRECORD_FORMAT_PNG;
    rs.stack = o.format == DETRECORD_FORMAT_STACK;
    rs.hdf5 = o.format == DETRECORD_FORMAT_HDF5;
    rs.deflate = o.compression == DETRECORD_COMPRESSION_DEFLATE;
    rs.compression = o.compression == DETRECORD_COMPRESSION_BSLZ4
                         ? detrecord::ChunkCompression::Bslz4
                         : rs.deflate && rs.hdf5 ? detrecord::ChunkCompression::Deflate
                                                 : detrecord::ChunkCompression::None;
    rs.writers = int(o.writers);
    rs.plannedFrames = o.plannedFrames;
    rs.framesPerFile = o.framesPerFile;
    rs.width = o.width;
    rs.height = o.height;
    r->recorder = std::make_unique<detctl::Recorder>(*r->pool, rs);
    *out = r.release();
    return DETRECORD_OK;
}

}  // namespace

extern "C" {

DETRECORD_API void DETRECORD_CDECL DetRecordDefaultOptions(DetRecordOptions* options)
{
    if (!options)
        return;
    *options = DetRecordOptions{};
    options->size = sizeof(DetRecordOptions);
    options->format = DETRECORD_FORMAT_TIFF;
    options->compression = DETRECORD_COMPRESSION_NONE;
    options->every = 1;
    options->bufferMb = 256;
    options->writers = 2;
}

DETRECORD_API int32_t DETRECORD_CDECL DetRecordCreate(const DetRecordOptions* options,
                                                      DetRecorder** recorder)
{
    if (!recorder)
        return Fail(DETRECORD_ERR_ARGUMENT, "recorder is null");
    *recorder = nullptr;
    if (!options)
        return Fail(DETRECORD_ERR_ARGUMENT, "options is null");
    try {
        return Create(*options, recorder);
    } catch (const std::bad_alloc&) {
        return Fail(DETRECORD_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Fail(DETRECORD_ERR_FAILED, e.what());
    } catch (...) {
        return Fail(DETRECORD_ERR_FAILED, "unknown failure");
    }
}

DETRECORD_API int32_t DETRECORD_CDECL DetRecordFrame(DetRecorder* recorder, int32_t frame,
                                                     uint32_t width, uint32_t height,
                                                     const uint16_t* pixels)
{
    // No text here: the callback's path allocates nothing.
    if (!recorder || !pixels)
        return DETRECORD_ERR_ARGUMENT;
    if (recorder->finished)
        return DETRECORD_NOT_SAVED;
    const uint32_t index = recorder->offered++;
    if (index % recorder->every != 0) {
        ++recorder->skipped;
        return DETRECORD_SKIPPED;
    }
    return recorder->recorder->Offer(frame, width, height, pixels) ? DETRECORD_OK
                                                                   : DETRECORD_NOT_SAVED;
}

DETRECORD_API int32_t DETRECORD_CDECL DetRecordFinish(DetRecorder* recorder,
                                                      DetRecordSummary* summary)
{
    if (!recorder)
        return Fail(DETRECORD_ERR_ARGUMENT, "recorder is null");
    try {
        detctl::Recorder& r = *recorder->recorder;
        if (!recorder->finished) {
            r.Finish();
            recorder->finished = true;
            recorder->failure = r.Failure();
            recorder->file = ToUtf8(r.File());
        }
        if (summary) {
            summary->offered = recorder->offered;
            summary->skipped = recorder->skipped;
            summary->saved = uint32_t(r.Saved().size());
            summary->noBuffer = r.NoSlot();
            summary->afterFailure = r.AfterFailure();
            summary->writtenPerSecond = r.WrittenPerSecond();
            summary->failure = recorder->failure.c_str();
            summary->file = recorder->file.c_str();
        }
        return recorder->failure.empty() ? DETRECORD_OK
                                         : Fail(DETRECORD_ERR_FAILED, recorder->failure);
    } catch (const std::exception& e) {
        return Fail(DETRECORD_ERR_FAILED, e.what());
    } catch (...) {
        return Fail(DETRECORD_ERR_FAILED, "unknown failure");
    }
}

DETRECORD_API void DETRECORD_CDECL DetRecordDestroy(DetRecorder* recorder)
{
    if (!recorder)
        return;
    try {
        DetRecordFinish(recorder, nullptr);
        delete recorder;
    } catch (...) {
        // Nothing leaves the DLL; what could not be freed stays.
    }
}

DETRECORD_API size_t DETRECORD_CDECL DetRecordLastError(char* text, size_t size)
{
    const std::string& why = t_lastError;
    if (text && size > 0) {
        const size_t n = std::min(size - 1, why.size());
        std::memcpy(text, why.data(), n);
        text[n] = '\0';
    }
    return why.size();
}

}  // extern "C"
