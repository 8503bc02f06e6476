// Loads the DLL at run time, as a plug-in host would, and creates one proxy. Modes:
//   unload: FreeLibrary while the proxy lives, let its workers run, then destroy it;
//   exit:   end the process without destroying the proxy;
//   crowded: create with the address space taken but for the region's size, so that the region
//            maps and the workers' threads cannot be created;
//   killed-writer: a thread waits in Signal (the service holds it) and is killed there, holding
//            the write lock; then the proxy is destroyed;
//   suspended-writer: the same, but the thread is suspended there, as a debugger would;
//   reused-writer: as killed-writer, and a new thread that got the killed one's id lives through
//            the destroy; then a second proxy of the same work directory is created;
//   queued-writer: a thread waits in Signal, 63 more queue behind it for the write lock, and the
//            next one, beyond the lock's seats, is killed there; then the destroy, and a second
//            proxy of the same work directory;
//   plugin-exit: the plug-in DetPlugin.dll creates the proxy, a thread of it calls GetAttrCount
//            without end, and main returns: the plug-in's detach destroys the proxy;
//   plugin-unload: the plug-in creates the proxy and is unloaded: its detach destroys it;
//   no-room: create with the address space taken but for a hole smaller than the region;
//   connect: create, make one call, destroy.
// A fifth argument names a marker file, created once the proxy is connected (and for the two
// modes above, MARKER.ended holding the exit code, which a host's test cannot read); a sixth is the
// DLL's path, to load it from elsewhere than beside this program.
// Exit code 0: done; 1: no proxy; 2: bad arguments; 3: the module went away under the proxy, or
// the plug-in stayed loaded; 4: the thread could not be killed or suspended, or the call failed;
// 5: no second proxy of the work directory after the destroy; 6: no new thread got the id.
#include "detproxy/detproxy.h"
#include "os/address_space.h"
#include "os/modules.h"
#include "os/threads.h"
#include "platform/thread.h"
#include "platform/time_text.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Create = IDetector*(DETPROXY_CDECL*)(const char*, DetectorEventCallback, int32_t, int32_t);
using Destroy = void(DETPROXY_CDECL*)(IDetector*);
using PluginStart = int (*)(const char*, int);
using PluginCalls = int (*)();

namespace {

void Mark(int argc, char** argv)
{
    if (argc > 4)
        std::ofstream{argv[4]} << "connected\n";
}

int RunPlugin(const std::string& mode, int argc, char** argv)
{
    const std::wstring plugin = L"DetPlugin.dll";
    auto start = reinterpret_cast<PluginStart>(platform::ModuleSymbol(plugin, "PluginStart"));
    auto calls = reinterpret_cast<PluginCalls>(platform::ModuleSymbol(plugin, "PluginCalls"));
    if (!start || !calls)
        return 2;
    const bool exit = mode == "plugin-exit";
    if (start(argv[3], exit ? 1 : 0) != 0)
        return 1;
    if (exit) {
        while (calls() == 0)
            platform::SleepMs(1);
        Mark(argc, argv);
        return 0;  // the plug-in's thread is inside GetAttrCount, or about to be
    }
    Mark(argc, argv);
    for (int i = 0; i < 8 && platform::IsModuleLoaded(plugin); ++i)
        platform::UnloadModule(plugin);
    if (platform::IsModuleLoaded(plugin))
        return 3;
    if (argc > 4)
        std::ofstream{std::string(argv[4]) + ".unloaded"} << "unloaded\n";
    return 0;
}

// The writers of the modes that kill one: the proxy is destroyed with the victim gone, and the
// work directory must serve a second proxy at once.
int KilledWriter(const std::string& mode, IDetector* detector, Create create, Destroy destroy,
                 const char* workDir)
{
    std::vector<std::thread> queued;
    if (mode == "queued-writer") {
        // The first holds the lock; the rest fill every seat behind it. Their order is left to
        // time: a victim that came earlier would only sit in a seat.
        for (int i = 0; i < 64; ++i) {
            queued.emplace_back([detector] { detector->Signal(); });
            platform::SleepMs(i == 0 ? 300 : 5);
        }
        platform::SleepMs(500);
    }
    std::atomic<uint32_t> victim{0};
    std::thread([&] {
        victim = platform::CurrentThreadId();
        detector->Signal();
    }).detach();
    while (victim == 0)
        platform::SleepMs(1);
    platform::SleepMs(300);  // posted and waiting for the reply the service holds, or queued
    if (!platform::KillThread(victim))
        return 4;
    std::unique_ptr<platform::ThreadOfId> successor;
    if (mode == "reused-writer") {
        successor = std::make_unique<platform::ThreadOfId>(victim);
        if (!successor->Started())
            return 6;
    }
    destroy(detector);
    successor.reset();
    for (std::thread& thread : queued)
        thread.join();
    IDetector* again = create(workDir, nullptr, 0, 0);
    if (!again)
        return 5;
    destroy(again);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    // argv[2]: the folder of the driver module; argv[3]: the work directory. The DLL lies
    // beside this program.
    platform::LoadModuleFile(platform::AnsiToWide(argv[2]) + L"\\KelSys.dll");
    if (mode.rfind("plugin-", 0) == 0)
        return RunPlugin(mode, argc, argv);
    const std::wstring dll = argc > 5 ? platform::AnsiToWide(argv[5]) : L"DetProxy.dll";
    auto create = reinterpret_cast<Create>(platform::ModuleSymbol(dll, "CreateDetectorObj"));
    auto destroy = reinterpret_cast<Destroy>(platform::ModuleSymbol(dll, "DestroyDetectorObj"));
    if (!create || !destroy)
        return 2;
    if (mode == "no-room")
        platform::CrowdAddressSpace(16u << 20);
    if (mode == "crowded") {
        // The heap grows now, while it can: the start-up still allocates a little.
        for (int i = 0; i < 4; ++i)
            delete[] new char[1 << 20];
        std::vector<char*> warm;
        for (int i = 0; i < 40000; ++i)
            warm.push_back(new char[200]);
        for (char* p : warm)
            delete[] p;
        platform::CrowdAddressSpace(117506048u);
    }
    IDetector* detector = create(argv[3], nullptr, 0, 0);
    if (!detector)
        return 1;
    Mark(argc, argv);
    if (mode == "exit")
        return 0;
    if (mode == "connect") {
        int32_t count = 0;
        const int32_t result = detector->GetAttrCount(&count);
        destroy(detector);
        return result == ERR_OK && count > 0 ? 0 : 4;
    }
    if (mode == "reused-writer" || mode == "queued-writer") {
        const int result = KilledWriter(mode, detector, create, destroy, argv[3]);
        if (argc > 4)
            std::ofstream{std::string(argv[4]) + ".ended"} << result << "\n";
        return result;
    }
    if (mode == "killed-writer" || mode == "suspended-writer") {
        std::atomic<uint32_t> writer{0};
        std::thread([&] {
            writer = platform::CurrentThreadId();
            detector->Signal();
        }).detach();
        while (writer == 0)
            platform::SleepMs(1);
        platform::SleepMs(300);  // posted, and waiting for the reply the service holds
        if (!(mode == "killed-writer" ? platform::KillThread(writer)
                                      : platform::SuspendThreadById(writer)))
            return 4;
        destroy(detector);
        return 0;
    }
    // ModuleSymbol took two references: drop both, as a host unloading its plug-in would.
    platform::UnloadModule(L"DetProxy.dll");
    platform::UnloadModule(L"DetProxy.dll");
    const bool stayed = platform::IsModuleLoaded(L"DetProxy.dll");
    platform::SleepMs(300);  // the workers keep running code of the module meanwhile
    int32_t count = 0;
    detector->GetAttrCount(&count);
    destroy(detector);
    return stayed ? 0 : 3;
}
