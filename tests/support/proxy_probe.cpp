// Creates a proxy for a work directory from a process of its own. Exit code 0: created and
// destroyed; 1: CreateDetectorObj returned null; 2: bad arguments.
#include "detproxy/detproxy.h"
#include "platform/platform.h"
#include "util/text_utils.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // argv[1]: the folder of the driver module; argv[2]: the work directory.
    platform::LoadModule(platform::AnsiToWide(argv[1]) + L"\\KelSys.dll");
    IDetector* detector = CreateDetectorObj(argv[2], nullptr, 0, 0);
    if (!detector)
        return 1;
    DestroyDetectorObj(detector);
    return 0;
}
