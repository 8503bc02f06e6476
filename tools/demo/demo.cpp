// Demo client: creates a proxy against the simulator, drives it, and destroys it, printing what
// happened and the proxy's log.
#include "demo.h"

#include "platform/test_os.h"
#include "platform/time_text.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
std::string Narrow(const std::wstring& s)
{
    return platform::WideToUtf8(s);
}

void PrintLog(const std::wstring& path)
{
    std::ifstream in{std::filesystem::path(path), std::ios::binary};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::printf("  %s\n", line.c_str());
    }
}
}  // namespace

int main()
{
    // The demo's executable lies in <build>\bin\; the simulator and the driver module stand-in
    // in <build>\sdk\, as a client would find them in the field.
    const std::wstring bin = GetDirectoryPart(GetModuleFilePath(L""));
    const std::wstring build = GetDirectoryPart(RemovePathSeparator(bin));
    const std::wstring sdk = build + L"sdk\\";
    const std::wstring workDir = build + L"demo-work\\";
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(workDir), ec);
    std::filesystem::create_directories(std::filesystem::path(workDir));

    if (!platform::LoadModuleFile(sdk + L"KelSys.dll")) {
        std::printf("cannot load %s\n", Narrow(sdk + L"KelSys.dll").c_str());
        return 1;
    }
    std::printf("Work directory: %s\n", Narrow(workDir).c_str());

    uint32_t start = platform::TickCount();
    IDetector* detector =
        CreateDetectorObj(Narrow(RemovePathSeparator(workDir)).c_str(), DemoEventCallback, 1, 0);
    std::printf("CreateDetectorObj: %s in %u ms\n", detector ? "connected" : "FAILED (null)",
                ElapsedSince(start));
    int rc = 1;
    if (detector) {
        RunOperationsDemo(detector);
        RunAcquisitionDemo(detector, workDir);
        start = platform::TickCount();
        DestroyDetectorObj(detector);
        std::printf("DestroyDetectorObj: done in %u ms\n", ElapsedSince(start));
        rc = 0;
    }
    const std::wstring proxyLog = AddPathSeparator(workDir) + L"Proxy.Log";
    std::printf("Proxy log (%s):\n", Narrow(proxyLog).c_str());
    PrintLog(proxyLog);
    return rc;
}
