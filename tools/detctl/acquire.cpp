// acquire: streams frames (commands 4001 and 4002, image events through the callback), shows its
// progress on a terminal, and records every K-th frame's first image as 16-bit files, one
// TIFF stack or HDF5 files. The callback only counts and copies into buffers made before the
// stream starts; writer threads write behind it (recorder.h). With --stream the frames also go
// to processing nodes over ZeroMQ, from a pool of their own on the sender's thread
// (stream_sender.h).
#include "attributes.h"
#include "catalog.h"
#include "detctl.h"
#include "disk_space.h"
#include "os.h"
#include "output.h"
#include "image_files.h"
#include "recorder.h"
#include "session.h"
#include "stream_endpoint.h"
#include "stream_sender.h"
#include "stream_watch.h"

#include "davrel/acquisition.h"
#include "davrel/ids.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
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
    bool stack = false;
    int32_t framesPerFile = 0;
    bool overwrite = false;
    int32_t bufferMb = 256;
    int32_t writers = 2;
    std::vector<std::string> assignments;
    std::string stream;   // the PUSH socket's address; empty: no stream
    std::string monitor;  // the PUB socket's address; empty: no watchers
};

std::atomic<StreamWatch*> g_watch{nullptr};

void DETPROXY_CDECL OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, void*,
                            int32_t nValue3, int32_t, int32_t nDataLen, void* pEventData)
{
    // Nothing in it throws or allocates; a callback must not let anything out anyway.
    try {
        if (StreamWatch* watch = g_watch.load())
            watch->OnEvent(nValue1, nEventCode, nValue2, nValue3, nDataLen, pEventData);
    } catch (...) {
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

void PrintProgress(const StreamWatch& w, int32_t requested)
{
    std::printf("\rframes %u/%d  %.1f/s  not posted %d  latency %.1f ms (max %u)   ", w.Received(),
                requested, w.Rate(), w.NotPosted(), w.AverageLatencyMs(), w.MaxLatencyMs());
    std::fflush(stdout);
}

std::string FileName(const std::filesystem::path& path)
{
    return PathText(path.filename());
}

// Before the stream: the folder takes files, holds none of an earlier run (or --overwrite removes
// them: a run mixed into another's files would pass for one), and has room, or a warning says so.
void CheckFolder(const std::filesystem::path& dir, const AcquireOptions& options,
                 uint32_t plannedFrames, uint64_t frameBytes)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> earlier;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (IsRecorderFileName(it->path().filename()) && !it->is_directory())
            earlier.push_back(it->path());
    if (!earlier.empty() && !options.overwrite) {
        std::sort(earlier.begin(), earlier.end());
        throw Exit(kExitUsage, "--save: " + options.saveDir + " already holds " +
                                   std::to_string(earlier.size()) + " file" +
                                   (earlier.size() > 1 ? "s" : "") + " of a recording (" +
                                   FileName(earlier.front()) +
                                   (earlier.size() > 1 ? " ... " + FileName(earlier.back()) : "") +
                                   "): choose another folder, or --overwrite to replace them");
    }
    for (const fs::path& file : earlier)
        if (!fs::remove(file, ec) && ec)
            throw Exit(kExitFailed, "--overwrite: cannot remove " + PathText(file) + ": " +
                                        ec.message());
    // A file made and removed again: the folder may exist and still take none (read-only).
    const fs::path probe = dir / "detctl-write-check.tmp";
    std::ofstream check(probe, std::ios::binary);
    const bool writable = check.is_open();
    check.close();
    fs::remove(probe, ec);
    if (!writable)
        throw Exit(kExitUsage, "--save: cannot write into the folder " + options.saveDir);
    // The files' bytes without compression, a little for each file's tags: what the frames take
    // at most.
    const uint64_t needed = uint64_t(plannedFrames) * (frameBytes + 4096);
    const uint64_t free = detrecord::RoomOnDisk(dir);
    if (free < needed)
        PrintNote("warning: the disk of " + options.saveDir + " has " +
                  std::to_string(free >> 20) + " MB free; the " +
                  std::to_string(plannedFrames) + " planned frames take up to " +
                  std::to_string(needed >> 20) +
                  " MB: writing stops when the disk is full");
}

// The pool and the writers, made before the stream starts; null when nothing is saved. The HDF5
// file holds the detector's settings, so its recorder is made once they are set.
struct Recording
{
    std::unique_ptr<FramePool> pool;
    std::unique_ptr<Recorder> recorder;
    RecordSettings settings;
};

// Every attribute the detector lets us read, with its unit, as the HDF5 file keeps them.
std::vector<detrecord::DetectorValue> DetectorValues(Session& session)
{
    std::vector<detrecord::DetectorValue> values;
    for (const AttributeEntry& entry : ReadAttributes(session)) {
        AttrValue record{};
        if (entry.infoResult != ERR_OK || session.GetAttr(entry.info.id, &record) != ERR_OK)
            continue;
        const model::Value value = model::DecodeValue(record);
        detrecord::DetectorValue v;
        v.name = entry.info.name.empty() ? "attribute_" + std::to_string(entry.info.id)
                                         : Utf8(entry.info.name);
        v.unit = Utf8(entry.info.unit);
        switch (value.type) {
        case model::kInteger:
            v.kind = detrecord::DetectorValue::kInteger;
            v.integer = value.integer;
            break;
        case model::kReal:
            v.kind = detrecord::DetectorValue::kReal;
            v.real = value.real;
            break;
        default:
            v.kind = detrecord::DetectorValue::kText;
            v.text = Utf8(value.text);
            break;
        }
        values.push_back(std::move(v));
    }
    return values;
}

void StartHdf5(Session& session, Recording& r, StreamWatch& watch)
{
    r.settings.detector = DetectorValues(session);
    try {
        r.recorder = std::make_unique<Recorder>(*r.pool, r.settings);
    } catch (const std::exception& e) {
        throw Exit(kExitFailed, e.what());
    }
    watch.RecordWith(r.recorder.get());
}

// The bytes of --buffer-mb, refused when they do not hold one frame.
uint64_t PoolBudget(const AcquireOptions& options, const model::AcquisitionSettings& s)
{
    const uint64_t budget = uint64_t(options.bufferMb) << 20;
    if (FramePool::SlotsFor(size_t(s.dim1) * size_t(s.dim2), budget) == 0)
        throw Exit(kExitUsage, "--buffer-mb " + std::to_string(options.bufferMb) +
                                   " holds no frame of " + std::to_string(s.dim1) + " x " +
                                   std::to_string(s.dim2) + " pixels");
    return budget;
}

Recording PrepareRecording(const AcquireOptions& options, const model::AcquisitionSettings& s)
{
    Recording r;
    if (options.saveDir.empty())
        return r;
    const size_t pixels = size_t(s.dim1) * size_t(s.dim2);
    const uint64_t budget = PoolBudget(options, s);
    const std::filesystem::path dir = std::filesystem::path(os::Utf8ToWide(options.saveDir));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        throw Exit(kExitUsage, "--save: cannot make the folder " + options.saveDir +
                                   (ec ? ": " + ec.message() : std::string()));
    const uint32_t planned = uint32_t((int64_t(s.frames) + options.every - 1) / options.every);
    CheckFolder(dir, options, planned, uint64_t(pixels) * 2);
    try {
        r.pool = std::make_unique<FramePool>(pixels, budget);
    } catch (const std::bad_alloc&) {
        throw Exit(kExitFailed, "cannot reserve " + std::to_string(options.bufferMb) +
                                    " MB for the frame buffers: choose less with --buffer-mb");
    }
    RecordSettings rs;
    rs.dir = dir;
    rs.png = options.format == "png";
    rs.deflate = options.compression == "deflate";
    rs.stack = options.stack;
    rs.writers = options.writers;
    rs.plannedFrames = planned;
    if (options.format == "hdf5") {
        rs.hdf5 = true;
        detrecord::ParseChunkCompression(options.compression, rs.compression);
        rs.framesPerFile = uint32_t(options.framesPerFile);
        rs.width = uint32_t(s.dim1);
        rs.height = uint32_t(s.dim2);
        r.settings = rs;
        return r;
    }
    try {
        r.recorder = std::make_unique<Recorder>(*r.pool, rs);
    } catch (const std::exception& e) {
        throw Exit(kExitFailed, e.what());
    }
    return r;
}

// The pool and the sender of --stream, bound before the detector is touched so that an address
// in use ends the command before anything starts; null when nothing is streamed.
struct Streaming
{
    std::unique_ptr<FramePool> pool;
    std::unique_ptr<StreamSender> sender;  // after the pool, so it ends first: it gives slots back
};

StreamEndpoint ParseEndpoint(const std::string& text, const char* option)
{
    StreamEndpoint endpoint;
    std::string error;
    if (!ParseStreamEndpoint(text, &endpoint, &error))
        throw Exit(kExitUsage, std::string(option) + ": " + error);
    if (!endpoint.loopback)
        PrintNote(std::string("warning: ") + option + " " + endpoint.zmq +
                  " is reachable from other machines; the stream is not encrypted and anyone "
                  "who connects receives frames");
    return endpoint;
}

Streaming PrepareStreaming(const AcquireOptions& options, const model::AcquisitionSettings& s)
{
    Streaming st;
    if (options.stream.empty()) {
        if (!options.monitor.empty())
            throw Exit(kExitUsage, "--monitor offers the frames of --stream to watchers: give --stream");
        return st;
    }
    StreamSettings settings;
    settings.push = ParseEndpoint(options.stream, "--stream");
    if (!options.monitor.empty()) {
        settings.monitor = ParseEndpoint(options.monitor, "--monitor");
        if (settings.monitor.zmq == settings.push.zmq)
            throw Exit(kExitUsage, "--monitor needs an address of its own, not that of --stream");
    }
    if (options.compression == "bslz4")
        settings.encoding = StreamEncoding::kBslz4;
    const size_t pixels = size_t(s.dim1) * size_t(s.dim2);
    const uint64_t budget = PoolBudget(options, s);
    try {
        st.pool = std::make_unique<FramePool>(pixels, budget);
    } catch (const std::bad_alloc&) {
        throw Exit(kExitFailed, "cannot reserve " + std::to_string(options.bufferMb) +
                                    " MB for the stream's frame buffers: choose less with --buffer-mb");
    }
    try {
        st.sender = std::make_unique<StreamSender>(*st.pool, settings);
    } catch (const StreamBindError& e) {
        throw Exit(kExitUsage, e.what());
    }
    return st;
}

// The detector's attributes and their values as the series message carries them; an attribute
// that cannot be read is left out.
std::string AttributesJson(Session& session)
{
    Json attributes = Json::object();
    for (const AttributeEntry& entry : ReadAttributes(session)) {
        AttrValue record{};
        if (entry.infoResult != ERR_OK || session.GetAttr(entry.info.id, &record) != ERR_OK)
            continue;
        const std::string name =
            entry.info.name.empty() ? std::to_string(entry.info.id) : Utf8(entry.info.name);
        attributes[name] = ValueJson(model::DecodeValue(record));
    }
    return attributes.dump();
}

void Report(const GlobalOptions& global, const AcquireOptions& options,
            const model::AcquisitionSettings& settings, const StreamWatch& w, const Recording& r,
            const Streaming& st, const std::vector<std::string>& setLines, const Json& setList,
            bool interrupted)
{
    const HoldSummary holds = w.Holds();
    const uint32_t noSlot = r.recorder ? r.recorder->NoSlot() : 0;
    const uint32_t stopped = r.recorder ? r.recorder->AfterFailure() : 0;
    const std::string failure = r.recorder ? r.recorder->Failure() : std::string();
    const std::vector<SavedFrame> none;
    const std::vector<SavedFrame>& saved = r.recorder ? r.recorder->Saved() : none;
    Json report = {{"requested", settings.frames},
                   {"width", settings.dim1},
                   {"height", settings.dim2},
                   {"interval_ms", settings.intervalMs},
                   {"set", setList},
                   {"received", w.Received()},
                   {"not_posted", w.NotPosted()},
                   {"ended", w.Ended()},
                   {"malformed", w.Malformed()},
                   {"rate_per_s", w.Rate()},
                   {"latency_ms", {{"average", w.AverageLatencyMs()}, {"max", w.MaxLatencyMs()}}},
                   {"callback_us",
                    {{"median", holds.medianUs},
                     {"p99", holds.p99Us},
                     {"max", holds.maxUs},
                     {"samples", holds.samplesUs}}},
                   {"interrupted", interrupted},
                   {"not_saved", noSlot + stopped},
                   {"not_saved_no_buffer", noSlot},
                   {"not_saved_writing_stopped", stopped},
                   {"buffers", r.pool ? r.pool->Slots() : 0},
                   {"written_per_s", r.recorder ? r.recorder->WrittenPerSecond() : 0.0},
                   {"errors", failure.empty() ? Json::array() : Json::array({failure})}};
    if (r.recorder && options.format == "hdf5")
        report["hdf5"] = {{"file", PathText(r.recorder->File())},
                          {"compression", options.compression},
                          {"frames_per_file", options.framesPerFile}};
    if (r.recorder && options.stack)
        report["stack"] = {{"file", PathText(r.recorder->StackFile())},
                           {"bigtiff", r.recorder->BigTiff()}};
    if (st.sender) {
        const StreamCounts c = st.sender->Counts();
        report["stream"] = {{"endpoint", options.stream},
                            {"sent", c.sent},
                            {"not_sent", c.notSent},
                            {"no_buffer", c.noBuffer},
                            {"queue_full", c.queueFull},
                            {"not_encoded", c.notEncoded},
                            {"buffers", st.pool->Slots()}};
        if (!options.monitor.empty())
            report["stream"]["watched"] = c.watched;
    }
    report["saved"] = Json::array();
    for (const SavedFrame& f : saved)
        report["saved"].push_back(
            {{"sequence", f.sequence}, {"frame", f.frame}, {"file", PathText(f.file)}});
    if (global.json) {
        PrintJson(report);
        return;
    }
    for (const std::string& line : setLines)
        std::printf("%s\n", line.c_str());
    Table table({"frames received", std::to_string(w.Received()) + " of " +
                                        std::to_string(settings.frames)});
    table.Add({"not posted", std::to_string(w.NotPosted()) +
                                 " (their time came while the client held the previous one)"});
    char text[128];
    std::snprintf(text, sizeof(text), "%.1f frames/s", w.Rate());
    table.Add({"rate", text});
    std::snprintf(text, sizeof(text), "%.1f ms average, %u ms at most", w.AverageLatencyMs(),
                  w.MaxLatencyMs());
    table.Add({"latency", text});
    std::snprintf(text, sizeof(text), "%.0f us median, %.0f us p99, %.0f us at most",
                  holds.medianUs, holds.p99Us, holds.maxUs);
    table.Add({"callback held", text});
    if (w.Malformed())
        table.Add({"malformed", std::to_string(w.Malformed()) + " image events"});
    if (interrupted)
        table.Add({"end", "interrupted: the stream was stopped"});
    else if (!w.Ended())
        table.Add({"end", "the stream's end did not arrive in time: stopped"});
    if (r.recorder) {
        std::string where = std::to_string(saved.size()) + " frames in ";
        if (options.stack) {
            where += PathText(r.recorder->StackFile()) + (r.recorder->BigTiff() ? " (BigTIFF)" : "");
        } else if (options.format == "hdf5") {
            where += PathText(r.recorder->File());
        } else {
            where += options.saveDir;
            if (!saved.empty())
                where += " (" + FileName(saved.front().file) +
                         (saved.size() > 1 ? " ... " + FileName(saved.back().file) : "") + ")";
        }
        table.Add({"saved", where});
        std::snprintf(text, sizeof(text), "%.1f frames/s", r.recorder->WrittenPerSecond());
        table.Add({"written", text});
        std::vector<std::string> why;
        if (noSlot)
            why.push_back(std::to_string(noSlot) + " with no free buffer: the writers were behind");
        if (stopped)
            why.push_back(std::to_string(stopped) + " after writing stopped");
        std::string lost = std::to_string(noSlot + stopped);
        for (size_t i = 0; i < why.size(); ++i)
            lost += (i ? "; " : " (") + why[i] + (i + 1 == why.size() ? ")" : "");
        table.Add({"not saved", lost});
    }
    if (st.sender) {
        const StreamCounts c = st.sender->Counts();
        table.Add({"sent", std::to_string(c.sent) + " frames to " + options.stream});
        table.Add({"not sent", std::to_string(c.notSent) + " (no free buffer " +
                                   std::to_string(c.noBuffer) + ", receivers' queues full " +
                                   std::to_string(c.queueFull) +
                                   (c.notEncoded ? ", encoder failed " + std::to_string(c.notEncoded)
                                                 : std::string()) +
                                   ")"});
        if (!options.monitor.empty())
            table.Add({"watched", std::to_string(c.watched) + " frames offered at " + options.monitor});
    }
    table.Print();
    if (!failure.empty())
        PrintNote("writing stopped: " + failure);
}

int Acquire(const GlobalOptions& global, const AcquireOptions& options)
{
    model::AcquisitionSettings settings;
    settings.frames = options.frames;
    settings.intervalMs = options.intervalMs;
    if (!options.size.empty())
        ParseSize(options.size, &settings);
    const bool hdf5 = !options.saveDir.empty() && options.format == "hdf5";
    if (!options.saveDir.empty() && options.format == "png" && options.compression == "deflate")
        throw Exit(kExitUsage, "--compression deflate is for TIFF and HDF5 files");
    if (options.compression == "deflate" && options.saveDir.empty())
        throw Exit(kExitUsage, "--compression deflate is for TIFF and HDF5 files");
    // bslz4 is the HDF5 files' chunk coding and the stream's frame coding.
    if (!hdf5 && options.stream.empty() && options.compression == "bslz4")
        throw Exit(kExitUsage, "--compression bslz4 is for HDF5 files (--format hdf5) and --stream");
    if (!hdf5 && options.framesPerFile > 0)
        throw Exit(kExitUsage, "--frames-per-file is for HDF5 files (--format hdf5)");
    if (hdf5 && !detrecord::Hdf5Recording::Available())
        throw Exit(kExitUsage, "--format hdf5: this detctl is built without HDF5; the 64-bit "
                               "detctl of the SDK records HDF5 files");
    if (options.stack && (options.saveDir.empty() || options.format != "tiff"))
        throw Exit(kExitUsage, "--stack writes one TIFF file into the folder of --save");

    Streaming streaming = PrepareStreaming(options, settings);
    Recording recording = PrepareRecording(options, settings);
    // Ctrl+C stops the stream and ends in order; a second one ends at once.
    os::CatchInterrupts(kExitInterrupted);
    StreamWatch watch(recording.recorder.get(), uint32_t(options.every), streaming.sender.get());
    std::vector<std::string> setLines;
    Json setList = Json::array();
    int32_t result = ERR_OK;
    bool setRefused = false;
    try {
        Session session(global, &OnEvent);
        setRefused = !options.assignments.empty() &&
                     !WriteAttributes(session, options.assignments, &setLines, &setList);
        if (!setRefused && !os::Interrupted() && streaming.sender) {
            SeriesInfo info;
            info.series = StreamSender::NewSeriesId();
            info.plannedFrames = uint32_t(settings.frames);
            info.width = uint32_t(settings.dim1);
            info.height = uint32_t(settings.dim2);
            info.intervalMs = settings.intervalMs;
            info.attributesJson = AttributesJson(session);
            streaming.sender->Begin(info);
        }
        if (!setRefused && !os::Interrupted()) {
            if (hdf5)
                StartHdf5(session, recording, watch);
            g_watch = &watch;
            CmdParam records[4];
            model::WriteAcquisitionParams(settings, records);
            result = session.Invoke(model::CMD_START_ACQUISITION, records, 4);
        }
        if (!setRefused && result == ERR_OK) {
            // Twice the stream's own time, and ten seconds for a loaded machine.
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(2 * int64_t(settings.frames) *
                                                                std::max(settings.intervalMs, 1) +
                                                            10000);
            const bool terminal = os::StdoutIsTerminal() && !global.json;
            while (!watch.Ended() && !os::Interrupted() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (terminal)
                    PrintProgress(watch, settings.frames);
            }
            if (terminal)
                std::printf("\n");
            if (!watch.Ended())
                session.Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0);
        }
    } catch (...) {
        g_watch = nullptr;
        throw;
    }
    // The proxy is destroyed: no callback runs any more, and the writers finish what is left.
    g_watch = nullptr;
    if (recording.recorder)
        recording.recorder->Finish();
    const bool interrupted = os::Interrupted();
    if (streaming.sender)
        streaming.sender->Finish();
    if (setRefused)
        throw Exit(kExitRefused, "an attribute of --set was refused: nothing acquired");
    if (result != ERR_OK)
        throw Exit(kExitRefused, "StartAcquisition refused: " + ResultText(result));
    Report(global, options, settings, watch, recording, streaming, setLines, setList, interrupted);
    if (interrupted)
        return kExitInterrupted;
    // Every frame that was to be saved and was not makes the run a failure.
    const Recorder* recorder = recording.recorder.get();
    return recorder && (!recorder->Failure().empty() || recorder->NoSlot() ||
                        recorder->AfterFailure())
               ? kExitFailed
               : kExitOk;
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
    AddFrameOptions(*acquire, &options->size, &options->intervalMs);
    acquire->add_option("--set", options->assignments,
                        "NAME=VALUE: write an attribute before the stream starts (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    acquire->add_option("--save", options->saveDir, "Save frames (their first image) here");
    acquire->add_option("--format", options->format, "File format of saved frames")
        ->capture_default_str()
        ->check(CLI::IsMember({"tiff", "png", "hdf5"}));
    acquire->add_option("--compression", options->compression,
                        "Compression of TIFF (none, deflate) or HDF5 files (also bslz4: "
                        "bitshuffle/LZ4); of the frames of --stream (none, bslz4)")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "deflate", "bslz4"}));
    acquire->add_option("--frames-per-file", options->framesPerFile,
                        "HDF5: data files of N frames each behind one master file")
        ->check(CLI::Range(1, 100000000));
    acquire->add_option("--every", options->every, "Save every K-th frame received")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    acquire->add_flag("--stack", options->stack,
                      "Save the frames as one multi-page TIFF, stack.tif in the --save folder");
    acquire->add_flag("--overwrite", options->overwrite,
                      "Remove the files of an earlier recording in the --save folder "
                      "(frame_NNNNNN.tif/.png, stack.tif) before the stream; without it such a "
                      "folder is refused");
    acquire->add_option("--buffer-mb", options->bufferMb,
                        "Memory for frames not yet written, reserved before the stream starts")
        ->capture_default_str()
        ->check(CLI::Range(1, 1536));
    acquire->add_option("--writers", options->writers, "Threads that write saved frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 16));
    acquire->add_option("--stream", options->stream,
                        "Send the frames to processing nodes: a ZeroMQ PUSH socket bound at "
                        "tcp://HOST:PORT (or PORT, on the loopback address)");
    acquire->add_option("--monitor", options->monitor,
                        "Also offer the frames to watchers: a PUB socket bound here, dropping "
                        "what they cannot take");
    acquire->callback([&global, action, options] {
        *action = [&global, options] { return Acquire(global, *options); };
    });
}

}  // namespace detctl
