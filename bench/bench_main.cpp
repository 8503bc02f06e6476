// detproxy_bench: every figure of the proxy as a ratio to its floor, both measured in the same
// run. Usage: detproxy_bench [--quick] [--json FILE] [--only GROUP]
#include "harness.h"
#include "rig.h"

#include "probe.h"
#include "platform/handle.h"
#include "os/modules.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

struct Group
{
    const char* name;
    void (*run)(Rig&, std::vector<Figure>&);
    size_t (*figures)();  // how many it must produce
};

template <size_t N>
size_t Always()
{
    return N;
}

const Group kGroups[] = {
    {"exchange", RunExchangeFigures, Always<6>},
    {"events", RunEventFigures, Always<3>},
    {"callback", RunCallbackFigures, Always<1>},
    {"lifecycle", RunLifecycleFigures, Always<7>},
    {"frames", RunFrameFigures, Always<1>},
    {"recording", RunRecordingFigures, RecordingFigureCount},
    {"stream", RunStreamFigures, Always<3>},
};

std::string WineVersion()
{
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(platform::ModuleSymbol(L"ntdll.dll", "wine_get_version"));
    return version ? std::string("Wine ") + version() : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::string json;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            quick = true;
        } else if (!std::strcmp(argv[i], "--json") && i + 1 < argc) {
            json = argv[++i];
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::printf("usage: detproxy_bench [--quick] [--json FILE] [--only exchange|events|"
                        "callback|lifecycle|frames|recording|stream]\n");
            return 2;
        }
    }
    Rig rig(quick);
    if (!rig.Prepare())
        return 1;

    const int64_t start = ClockTicks();
    std::vector<Figure> figures;
    size_t expected = 0;
    for (const Group& g : kGroups) {
        if (!only.empty() && only != g.name)
            continue;
        std::printf("bench: %s figures...\n", g.name);
        std::fflush(stdout);
        g.run(rig, figures);
        expected += g.figures();
    }

    RunInfo info;
    info.date = platform::WideToUtf8(platform::LocalTimestamp()).substr(0, 16);
    info.cores = std::thread::hardware_concurrency();
    info.wine = WineVersion();
    info.quick = quick;
    info.seconds = Rig::MsSince(start) / 1000;
    std::printf("\n");
    PrintTable(figures, info);
    if (!json.empty() && !WriteJson(json, figures, info)) {
        std::printf("bench: cannot write %s\n", json.c_str());
        return 1;
    }
    // A figure that is missing, or has a side without samples, was not measured.
    bool complete = figures.size() == expected;
    for (const Figure& f : figures) {
        if (f.product.empty() || f.baseline.empty()) {
            std::printf("bench: no samples for \"%s\"\n", f.name.c_str());
            complete = false;
        }
    }
    if (!complete) {
        std::printf("bench: %u of %u figures produced\n", unsigned(figures.size()),
                    unsigned(expected));
        return 1;
    }
    return 0;
}
