#include "frame_writer.h"

#include "image_files.h"
#include "recorder.h"
#include "tiff_stack.h"

#include "chunk_codec.h"
#include "hdf5_recording.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace detctl {

namespace {

std::string TiffDateTime(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[24];
    std::strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// The service's frame number goes into the file, not into its name: the service may repeat or
// skip numbers, the recorder's sequence does neither.
Gray16Image ImageOf(const FrameSlot& slot)
{
    char name[48];
    std::snprintf(name, sizeof(name), "frame %d at %.3f ms", slot.frame, slot.timeMs);
    return {slot.width, slot.height, slot.pixels, "frame " + std::to_string(slot.frame), name,
            TiffDateTime(slot.wall)};
}

// Room for a file's header and tags besides its pixels.
constexpr uint64_t kTagBytes = 4096;

class FileWriter : public FrameWriter
{
public:
    FileWriter(const std::filesystem::path& dir, bool png, bool deflate)
        : m_dir(dir), m_png(png), m_deflate(deflate)
    {
    }

    bool Concurrent() const override { return true; }

    std::filesystem::path Write(uint32_t sequence, const FrameSlot& frame) override
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame_%06u.%s", sequence, m_png ? "png" : "tif");
        const std::filesystem::path path = m_dir / name;
        const Gray16Image image = ImageOf(frame);
        std::string failure;
        {
            std::shared_lock<std::shared_mutex> writing(m_removing);
            try {
                if (m_png)
                    WritePng(path, image);
                else
                    WriteTiff(path, image, m_deflate);
                return path;
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // The disk is asked now, while no writer's part of a frame has gone yet: once one
            // has, a disk that was full has room again, and the reason would read as the
            // library's message for the write that failed.
            const uint64_t bytes = uint64_t(frame.width) * frame.height * 2 + kTagBytes;
            if (DiskFull(m_dir, bytes))
                failure = "cannot write " + PathText(path) + ": " + WriteFailure(path, bytes, "");
        }
        // A file left half written would pass for a frame. It goes once no other write runs,
        // so that another writer failing on the same full disk still sees it full.
        std::unique_lock<std::shared_mutex> removing(m_removing);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw std::runtime_error(failure);
    }

    void Close() override {}

private:
    std::filesystem::path m_dir;
    bool m_png, m_deflate;
    std::shared_mutex m_removing;
};

class StackWriter : public FrameWriter
{
public:
    StackWriter(const std::filesystem::path& file, uint32_t plannedPages, uint64_t pageBytes,
                bool deflate)
        : m_stack(file, plannedPages, pageBytes, deflate), m_file(file)
    {
    }

    bool Concurrent() const override { return false; }

    std::filesystem::path Write(uint32_t, const FrameSlot& frame) override
    {
        m_stack.Add(ImageOf(frame));
        return m_file;
    }

    void Close() override { m_stack.Close(); }
    std::filesystem::path File() const override { return m_file; }
    bool BigTiff() const override { return m_stack.Big(); }

private:
    TiffStack m_stack;
    std::filesystem::path m_file;
};

// HDF5 files: each writer compresses its frame beside the others, then the frames go into the
// file one at a time in the recorder's sequence, so that the file's frames follow the stream and a
// reader that follows the file never finds a frame missing between two.
class Hdf5Writer : public FrameWriter
{
public:
    explicit Hdf5Writer(const RecordSettings& settings)
        : m_settings(settings), m_file(MakeLayout(settings))
    {
    }

    bool Concurrent() const override { return true; }

    std::filesystem::path Write(uint32_t sequence, const FrameSlot& frame) override
    {
        thread_local std::vector<uint8_t> chunk;  // each writer's, reused frame after frame
        std::string error;
        if (frame.width != m_settings.width || frame.height != m_settings.height)
            error = "frame " + std::to_string(frame.frame) + " is " + std::to_string(frame.width) +
                    " x " + std::to_string(frame.height) + ", the HDF5 file's frames " +
                    std::to_string(m_settings.width) + " x " + std::to_string(m_settings.height);
        else if (!detrecord::EncodeChunk(m_settings.compression, frame.pixels,
                                         size_t(frame.width) * frame.height, chunk))
            error = "frame " + std::to_string(frame.frame) + ": the " +
                    std::string(detrecord::NameOf(m_settings.compression)) + " compressor failed";

        std::unique_lock<std::mutex> turn(m_lock);
        // After a failure the recorder hands no more frames, so a turn may never come.
        m_turn.wait(turn, [&] { return m_next == sequence || m_failed; });
        if (m_failed)
            throw std::runtime_error("writing stopped before frame " + std::to_string(frame.frame));
        std::filesystem::path file;
        try {
            if (!error.empty())
                throw std::runtime_error(error);
            file = m_file.FileOf(m_file.Frames());
            m_file.Append(frame.frame, frame.timeMs, chunk.data(), chunk.size());
        } catch (...) {
            m_failed = true;
            turn.unlock();
            m_turn.notify_all();
            throw;
        }
        ++m_next;
        turn.unlock();
        m_turn.notify_all();
        return file;
    }

    void Close() override { m_file.Close(); }
    std::filesystem::path File() const override { return m_file.MainFile(); }

private:
    static detrecord::Hdf5Layout MakeLayout(const RecordSettings& settings)
    {
        detrecord::Hdf5Layout layout;
        layout.dir = settings.dir;
        layout.compression = settings.compression;
        layout.width = settings.width;
        layout.height = settings.height;
        layout.framesPerFile = settings.framesPerFile;
        layout.detector = settings.detector;
        return layout;
    }

    RecordSettings m_settings;
    detrecord::Hdf5Recording m_file;
    std::mutex m_lock;
    std::condition_variable m_turn;
    uint32_t m_next = 0;
    bool m_failed = false;
};

}  // namespace

std::unique_ptr<FrameWriter> MakeFrameWriter(const RecordSettings& settings, size_t slotPixels)
{
    if (settings.hdf5)
        return std::make_unique<Hdf5Writer>(settings);
    if (settings.stack)
        return std::make_unique<StackWriter>(settings.dir / Recorder::kStackFileName,
                                             settings.plannedFrames, uint64_t(slotPixels) * 2,
                                             settings.deflate);
    return std::make_unique<FileWriter>(settings.dir, settings.png, settings.deflate);
}

bool IsRecorderFileName(const std::filesystem::path& name)
{
    static const std::regex frame("frame_[0-9]{6,}\\.(tif|png)", std::regex::icase);
    static const std::regex hdf5("recording(_master|_data_[0-9]{6,})?\\.h5", std::regex::icase);
    const std::wstring wide = name.wstring();
    const std::string text(wide.begin(), wide.end());  // a name with other letters is not ours
    for (wchar_t c : wide)
        if (c > 0x7F)
            return false;
    std::string lower = text;
    for (char& c : lower)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return std::regex_match(text, frame) || std::regex_match(text, hdf5) ||
           lower == Recorder::kStackFileName;
}

}  // namespace detctl
