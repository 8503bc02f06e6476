// acquire: streams frames (commands 4001 and 4002, image events through the callback), shows its
// progress on a terminal, and saves every K-th frame's first image as a 16-bit file. The callback
// only counts and copies; files are written on a thread of their own.
#include "catalog.h"
#include "detctl.h"
#include "image_files.h"
#include "os.h"
#include "output.h"
#include "session.h"

#include "davrel/acquisition.h"
#include "davrel/ids.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace detctl {

namespace {

struct AcquireOptions
{
    int32_t frames = 0;
    std::string size;
    int32_t intervalMs = model::AcquisitionSettings{}.intervalMs;
    std::string saveDir;
    std::string format = "tiff";
    std::string compression = "none";
    int32_t every = 1;
};

struct SavedFrame
{
    int32_t frame;
    std::string file;
};

struct QueuedFrame
{
    int32_t frame;
    Gray16Image image;
};

// What the callback shares with the main thread and the file writer.
struct Stream
{
    std::mutex lock;
    std::condition_variable changed;
    uint32_t received = 0;
    uint32_t malformed = 0;   // image events whose header does not fit their data
    int32_t notPosted = 0;    // as the latest frame event says
    uint32_t firstTick = 0, lastTick = 0;
    uint64_t latencySum = 0;
    uint32_t latencyMax = 0;
    bool ended = false;
    int32_t endPosted = 0, endNotPosted = 0;

    bool saving = false;
    uint32_t every = 1;
    std::deque<QueuedFrame> queue;
    size_t queuedBytes = 0;
    uint32_t notSaved = 0;    // the writer was too far behind to take them
    bool writerDone = false;
};

// The writer may fall behind a fast stream; what it has not taken yet stays within this.
constexpr size_t kMaxQueuedBytes = 256u << 20;

std::atomic<Stream*> g_stream{nullptr};

void Take(Stream& s, int32_t frame, int32_t notPosted, int32_t postedAt, int32_t dataLen,
          const void* data)
{
    const uint32_t now = os::SystemTick();
    ImageHeader h{};
    if (data && dataLen >= int32_t(sizeof(h)))
        std::memcpy(&h, data, sizeof(h));  // the service can still write: each field once
    const uint64_t pixels = h.nDim1 > 0 && h.nDim2 > 0 ? uint64_t(h.nDim1) * uint64_t(h.nDim2) : 0;
    const bool fits = pixels > 0 && sizeof(h) + 4 * pixels <= uint64_t(dataLen) &&
                      sizeof(h) + 4 * pixels <= EVENT_DATA_SIZE;
    bool save = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!fits) {
            ++s.malformed;
            return;
        }
        // The service stamps the frame with the same system-wide tick.
        const uint32_t latency = now - uint32_t(postedAt);
        if (s.received == 0)
            s.firstTick = now;
        s.lastTick = now;
        s.latencySum += latency;
        s.latencyMax = std::max(s.latencyMax, latency);
        s.notPosted = notPosted;
        save = s.saving && s.received % s.every == 0;
        ++s.received;
        if (save && s.queuedBytes + 2 * pixels > kMaxQueuedBytes) {
            ++s.notSaved;
            save = false;
        }
    }
    s.changed.notify_all();
    if (!save)
        return;
    // The images live in the region only until the callback returns: the copy is ours.
    QueuedFrame copy{frame, {uint32_t(h.nDim1), uint32_t(h.nDim2), {}, ""}};
    // Behind the header in the event data: in a 64-bit client pImage1 holds no usable address.
    const auto* image1 =
        reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(data) + sizeof(h));
    copy.image.pixels.assign(image1, image1 + pixels);
    copy.image.description = "frame " + std::to_string(frame);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.queuedBytes += 2 * pixels;
        s.queue.push_back(std::move(copy));
    }
    s.changed.notify_all();
}

void DETPROXY_CDECL OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, void*,
                            int32_t nValue3, int32_t, int32_t nDataLen, void* pEventData)
{
    Stream* s = g_stream.load();
    if (!s)
        return;
    try {
        if (nEventCode == EVENT_IMAGE) {
            Take(*s, nValue1, nValue2, nValue3, nDataLen, pEventData);
        } else if (nEventCode == model::EVENT_ACQUISITION_ENDED) {
            {
                std::lock_guard<std::mutex> guard(s->lock);
                s->ended = true;
                s->endPosted = nValue1;
                s->endNotPosted = nValue2;
            }
            s->changed.notify_all();
        }
    } catch (...) {
        // Out of memory for a copy: that frame is not saved, and nothing may leave a callback.
    }
}

// Writes what the callback queued until the stream is over and the queue empty.
void WriteFrames(Stream& s, const std::filesystem::path& dir, const AcquireOptions& options,
                 std::vector<SavedFrame>* saved, std::vector<std::string>* errors)
{
    const bool png = options.format == "png";
    for (;;) {
        QueuedFrame next;
        {
            std::unique_lock<std::mutex> guard(s.lock);
            s.changed.wait(guard, [&] { return !s.queue.empty() || s.writerDone; });
            if (s.queue.empty())
                return;
            next = std::move(s.queue.front());
            s.queue.pop_front();
            s.queuedBytes -= next.image.pixels.size() * 2;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "frame_%06d.%s", next.frame, png ? "png" : "tif");
        const std::filesystem::path file = dir / name;
        try {
            if (png)
                WritePng(file, next.image);
            else
                WriteTiff(file, next.image, options.compression == "deflate");
            saved->push_back({next.frame, file.string()});
        } catch (const std::exception& e) {
            errors->push_back(e.what());
        }
    }
}

void ParseSize(const std::string& text, model::AcquisitionSettings* settings)
{
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        throw Exit(kExitUsage, "--size: '" + text + "' is not WIDTHxHEIGHT");
    settings->dim1 = ParseInteger(text.substr(0, x), "--size width");
    settings->dim2 = ParseInteger(text.substr(x + 1), "--size height");
    if (settings->dim1 <= 0 || settings->dim2 <= 0)
        throw Exit(kExitUsage, "--size: both dimensions must be positive");
}

double Rate(const Stream& s)
{
    const uint32_t span = s.lastTick - s.firstTick;
    return s.received > 1 && span > 0 ? (s.received - 1) * 1000.0 / span : 0.0;
}

double AverageLatency(const Stream& s)
{
    return s.received ? double(s.latencySum) / s.received : 0.0;
}

void PrintProgress(Stream& s, int32_t requested)
{
    std::lock_guard<std::mutex> guard(s.lock);
    std::printf("\rframes %u/%d  %.1f/s  not posted %d  latency %.1f ms (max %u)   ", s.received,
                requested, Rate(s), s.notPosted, AverageLatency(s), s.latencyMax);
    std::fflush(stdout);
}

int Acquire(const GlobalOptions& global, const AcquireOptions& options)
{
    model::AcquisitionSettings settings;
    settings.frames = options.frames;
    settings.intervalMs = options.intervalMs;
    if (!options.size.empty())
        ParseSize(options.size, &settings);
    if (!options.saveDir.empty() && options.format != "tiff" && options.compression != "none")
        throw Exit(kExitUsage, "--compression is for TIFF files");
    const std::filesystem::path dir = std::filesystem::path(os::AnsiToWide(options.saveDir));
    if (!options.saveDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::is_directory(dir))
            throw Exit(kExitUsage, "--save: cannot make the folder " + options.saveDir);
    }

    auto stream = std::make_unique<Stream>();
    stream->saving = !options.saveDir.empty();
    stream->every = uint32_t(options.every);
    g_stream = stream.get();
    std::vector<SavedFrame> saved;
    std::vector<std::string> errors;
    std::thread writer;
    if (stream->saving)
        writer = std::thread([&] { WriteFrames(*stream, dir, options, &saved, &errors); });
    auto stopWriter = [&] {
        {
            std::lock_guard<std::mutex> guard(stream->lock);
            stream->writerDone = true;
        }
        stream->changed.notify_all();
        if (writer.joinable())
            writer.join();
    };

    int32_t result = ERR_OK;
    bool ended = false;
    try {
        Session session(global, &OnEvent);
        CmdParam records[4];
        model::WriteAcquisitionParams(settings, records);
        result = session.Invoke(model::CMD_START_ACQUISITION, records, 4);
        if (result == ERR_OK) {
            // Twice the stream's own time, and ten seconds for a loaded machine.
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(2 * int64_t(settings.frames) *
                                                                std::max(settings.intervalMs, 1) +
                                                            10000);
            const bool terminal = os::StdoutIsTerminal() && !global.json;
            std::unique_lock<std::mutex> guard(stream->lock);
            while (!stream->ended && std::chrono::steady_clock::now() < deadline) {
                stream->changed.wait_for(guard, std::chrono::milliseconds(200));
                if (terminal) {
                    guard.unlock();
                    PrintProgress(*stream, settings.frames);
                    guard.lock();
                }
            }
            ended = stream->ended;
            guard.unlock();
            if (terminal)
                std::printf("\n");
            if (!ended)
                session.Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0);
        }
    } catch (...) {
        g_stream = nullptr;
        stopWriter();
        throw;
    }
    // The proxy is destroyed: no callback runs any more.
    g_stream = nullptr;
    stopWriter();
    if (result != ERR_OK)
        throw Exit(kExitRefused, "StartAcquisition refused: " + ResultText(result));

    const Stream& s = *stream;
    Json report = {{"requested", settings.frames},
                             {"width", settings.dim1},
                             {"height", settings.dim2},
                             {"interval_ms", settings.intervalMs},
                             {"received", s.received},
                             {"not_posted", ended ? s.endNotPosted : s.notPosted},
                             {"ended", ended},
                             {"malformed", s.malformed},
                             {"rate_per_s", Rate(s)},
                             {"latency_ms", {{"average", AverageLatency(s)}, {"max", s.latencyMax}}},
                             {"not_saved", s.notSaved},
                             {"errors", errors}};
    report["saved"] = Json::array();
    for (const SavedFrame& f : saved)
        report["saved"].push_back({{"frame", f.frame}, {"file", f.file}});
    if (global.json) {
        PrintJson(report);
    } else {
        Table table({"frames received", std::to_string(s.received) + " of " +
                                            std::to_string(settings.frames)});
        table.Add({"not posted", std::to_string(ended ? s.endNotPosted : s.notPosted) +
                                     " (their time came while the client held the previous one)"});
        char text[96];
        std::snprintf(text, sizeof(text), "%.1f frames/s", Rate(s));
        table.Add({"rate", text});
        std::snprintf(text, sizeof(text), "%.1f ms average, %u ms at most", AverageLatency(s),
                      s.latencyMax);
        table.Add({"latency", text});
        if (s.malformed)
            table.Add({"malformed", std::to_string(s.malformed) + " image events"});
        if (!ended)
            table.Add({"end", "the stream's end did not arrive in time: stopped"});
        if (s.saving) {
            std::string where = std::to_string(saved.size()) + " frames in " + options.saveDir;
            if (!saved.empty())
                where += " (" + std::filesystem::path(saved.front().file).filename().string() +
                         (saved.size() > 1 ? " ... " + std::filesystem::path(saved.back().file)
                                                           .filename()
                                                           .string()
                                           : "") +
                         ")";
            table.Add({"saved", where});
            if (s.notSaved)
                table.Add({"not saved", std::to_string(s.notSaved) + " (the writer was behind)"});
        }
        table.Print();
        for (const std::string& e : errors)
            PrintNote(e);
    }
    return errors.empty() ? kExitOk : kExitFailed;
}

}  // namespace

void AddAcquireSubcommand(CLI::App& app, const GlobalOptions& global, Action* action)
{
    auto options = std::make_shared<AcquireOptions>();
    CLI::App* acquire = app.add_subcommand(
        "acquire", "Stream frames, with a progress line on a terminal and a summary at the end");
    acquire->add_option("--frames", options->frames, "Frames to stream")
        ->required()
        ->check(CLI::Range(1, 1000000));
    const model::AcquisitionSettings defaults;
    acquire->add_option("--size", options->size,
                        "Frame size WIDTHxHEIGHT (default " + std::to_string(defaults.dim1) + "x" +
                            std::to_string(defaults.dim2) + ")");
    acquire->add_option("--interval", options->intervalMs, "Milliseconds between frames")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    acquire->add_option("--save", options->saveDir, "Save frames (their first image) here");
    acquire->add_option("--format", options->format, "File format of saved frames")
        ->capture_default_str()
        ->check(CLI::IsMember({"tiff", "png"}));
    acquire->add_option("--compression", options->compression, "TIFF compression")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "deflate"}));
    acquire->add_option("--every", options->every, "Save every K-th frame received")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    acquire->callback([&global, action, options] {
        *action = [&global, options] { return Acquire(global, *options); };
    });
}

}  // namespace detctl
