// inspect: a read-only look at the shared region of a running connection, by its work directory.
// The region's handle is held only while one snapshot is copied: an open handle keeps the name
// alive, and a destroying proxy waits for the name to go before it returns.
#include "detctl.h"
#include "os.h"
#include "output.h"

#include "detproxy/region_layout.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <thread>

namespace detctl {

namespace {

namespace layout = detproxy::region_layout;

struct InspectOptions
{
    std::string workDir;
    bool watch = false;
    int32_t count = 0;  // snapshots in watch mode; 0 until the region is gone
};

// The region's name as the proxy derives it from the work directory.
std::wstring RegionName(const std::wstring& workDir)
{
    auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    std::wstring name = workDir;
    if (name.empty() || !isSeparator(name.back()))
        name += L'\\';
    // The service receives the directory with one trailing separator removed and adds one back.
    name.pop_back();
    if (name.empty() || !isSeparator(name.back()))
        name += L'\\';
    for (wchar_t& c : name)
        if (c == L':' || isSeparator(c))
            c = L'_';
    return name;
}

constexpr size_t kMailboxCount = std::size(layout::kMailboxes);

struct Snapshot
{
    std::chrono::steady_clock::time_point at;
    uint32_t serviceBeat = 0, proxyBeat = 0;
    int32_t shutdown = 0;
    int32_t pending[kMailboxCount] = {};
    int32_t eventPending = 0, eventCode = 0;
};

bool Take(const std::wstring& name, Snapshot* snapshot, uint32_t* error)
{
    std::vector<uint32_t> offsets = {layout::kServiceBeatOffset, layout::kProxyBeatOffset,
                                     layout::kShutdownOffset, layout::kEventPendingOffset,
                                     layout::kEventCodeOffset};
    for (const layout::MailboxPending& m : layout::kMailboxes)
        offsets.push_back(m.pendingOffset);
    std::vector<int32_t> words;
    snapshot->at = std::chrono::steady_clock::now();
    if (!os::ReadRegionWords(name, layout::kEventDataOffset, offsets, &words, error))
        return false;
    snapshot->serviceBeat = uint32_t(words[0]);
    snapshot->proxyBeat = uint32_t(words[1]);
    snapshot->shutdown = words[2];
    snapshot->eventPending = words[3];
    snapshot->eventCode = words[4];
    for (size_t i = 0; i < kMailboxCount; ++i)
        snapshot->pending[i] = words[5 + i];
    return true;
}

// Counters wrap at 32 bits; the difference does not care.
double PerSecond(uint32_t first, uint32_t second, const Snapshot& a, const Snapshot& b)
{
    const double s = std::chrono::duration<double>(b.at - a.at).count();
    return s > 0 ? double(uint32_t(second - first)) / s : 0.0;
}

Json SnapshotJson(const std::wstring& name, const Snapshot& a, const Snapshot& b)
{
    Json mailboxes = Json::array();
    for (size_t i = 0; i < kMailboxCount; ++i)
        mailboxes.push_back({{"name", layout::kMailboxes[i].name}, {"pending", b.pending[i]}});
    auto beat = [&](uint32_t first, uint32_t second) {
        return Json{{"first", first},
                              {"second", second},
                              {"per_second", PerSecond(first, second, a, b)}};
    };
    return {{"region", os::WideToUtf8(name)},
            {"service_beat", beat(a.serviceBeat, b.serviceBeat)},
            {"proxy_beat", beat(a.proxyBeat, b.proxyBeat)},
            {"shutdown", b.shutdown},
            {"mailboxes", mailboxes},
            {"event", {{"pending", b.eventPending}, {"code", b.eventCode}}}};
}

void PrintSnapshot(const std::wstring& name, const Snapshot& a, const Snapshot& b)
{
    char beats[160];
    std::snprintf(beats, sizeof(beats), "service %u (%.1f/s), proxy %u (%.1f/s)", b.serviceBeat,
                  PerSecond(a.serviceBeat, b.serviceBeat, a, b), b.proxyBeat,
                  PerSecond(a.proxyBeat, b.proxyBeat, a, b));
    Table table({"region", os::WideToUtf8(name)});
    table.Add({"beats", beats});
    table.Add({"shutdown", std::to_string(b.shutdown) + (b.shutdown == 1 ? " (requested)" : "")});
    table.Add({"event", (b.eventPending == 1 ? "posted, waiting for the proxy" : "free") +
                            std::string(", last code ") + std::to_string(b.eventCode)});
    table.Add({"mailboxes"});
    for (size_t i = 0; i < kMailboxCount; ++i)
        table.Add({std::string("  ") + layout::kMailboxes[i].name,
                   b.pending[i] == 0   ? "idle"
                   : b.pending[i] == 1 ? "pending"
                                       : "pending word " + std::to_string(b.pending[i])});
    table.Print();
}

int Inspect(const GlobalOptions& global, const InspectOptions& options)
{
    const std::wstring name = RegionName(os::Utf8ToWide(options.workDir));
    uint32_t error = 0;
    Snapshot previous;
    if (!Take(name, &previous, &error))
        throw Exit(kExitNoConnection, "no connection runs in " + options.workDir + ": its region " +
                                          os::WideToUtf8(name) + " cannot be opened (error " +
                                          std::to_string(error) + ")");
    for (int32_t shown = 0;;) {
        // Two snapshots about half a second apart give the rates.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Snapshot next;
        if (!Take(name, &next, &error)) {
            if (shown > 0) {
                PrintNote("the region " + os::WideToUtf8(name) + " is gone: the connection ended");
                return kExitOk;
            }
            throw Exit(kExitNoConnection, "the region " + os::WideToUtf8(name) +
                                              " went away (error " + std::to_string(error) + ")");
        }
        if (global.json)
            PrintJson(SnapshotJson(name, previous, next));
        else
            PrintSnapshot(name, previous, next);
        std::fflush(stdout);
        ++shown;
        if (!options.watch || shown == options.count)
            return kExitOk;
        if (!global.json)
            std::printf("\n");
        previous = next;
    }
}

}  // namespace

void AddInspectSubcommand(CLI::App& app, const GlobalOptions& global, Action* action)
{
    auto options = std::make_shared<InspectOptions>();
    CLI::App* inspect = app.add_subcommand(
        "inspect", "Show the shared region of a running connection, read-only: beats and their "
                   "rates, shutdown, each mailbox's pending state, the event block");
    inspect->add_option("WORKDIR", options->workDir, "The connection's work directory")->required();
    inspect->add_flag("--watch", options->watch,
                      "Show a snapshot every half second until the connection ends");
    inspect->add_option("--count", options->count, "With --watch: stop after this many snapshots")
        ->check(CLI::Range(1, 1000000));
    inspect->callback([&global, action, options] {
        *action = [&global, options] { return Inspect(global, *options); };
    });
}

}  // namespace detctl
