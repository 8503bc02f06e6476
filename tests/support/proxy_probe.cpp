// Creates a proxy for a work directory from a process of its own. Exit code 0: created and
// destroyed; 1: CreateDetectorObj returned null; 2: bad arguments.
// With "hold <marker file>" after the work directory it keeps the proxy instead: it creates the
// marker file once connected, then waits to be killed.
#include "detproxy/detproxy.h"
#include "platform/file.h"
#include "os/modules.h"
#include "platform/time_text.h"
#include "util/text_utils.h"

#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const bool hold = argc == 5 && std::string(argv[3]) == "hold";
    if (argc != 3 && !hold)
        return 2;
    // argv[1]: the folder of the driver module; argv[2]: the work directory.
    platform::LoadModuleFile(platform::AnsiToWide(argv[1]) + L"\\KelSys.dll");
    IDetector* detector = CreateDetectorObj(argv[2], nullptr, 0, 0);
    if (!detector)
        return 1;
    if (hold) {
        std::ofstream{platform::FileSystemPath(platform::AnsiToWide(argv[4]))} << "connected\n";
        for (;;)
            platform::SleepMs(60000);
    }
    DestroyDetectorObj(detector);
    return 0;
}
