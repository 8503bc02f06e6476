// A host's plug-in as many are written: it keeps its proxy in a static object and destroys it
// from its own DLL_PROCESS_DETACH, both at the process's end and when the host unloads it.
#include "detproxy/detproxy.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace {
IDetector* g_detector = nullptr;
std::atomic<int> g_calls{0};

void CallForEver()
{
    for (;;) {
        int32_t count = 0;
        g_detector->GetAttrCount(&count);
        ++g_calls;
    }
}
}  // namespace

// Creates the proxy; with callingThread a thread of the plug-in calls GetAttrCount without end.
// 0 when connected.
extern "C" __declspec(dllexport) int PluginStart(const char* workDir, int callingThread)
{
    g_detector = CreateDetectorObj(workDir, nullptr, 0, 0);
    if (!g_detector)
        return 1;
    if (callingThread)
        std::thread(&CallForEver).detach();
    return 0;
}

extern "C" __declspec(dllexport) int PluginCalls()
{
    return g_calls;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH && g_detector)
        DestroyDetectorObj(g_detector);
    return TRUE;
}
