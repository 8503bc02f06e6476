// Loads the DLL at run time, as a plug-in host would, and creates one proxy. Modes:
//   unload: FreeLibrary while the proxy lives, let its workers run, then destroy it;
//   exit:   end the process without destroying the proxy;
//   crowded: create with the address space taken but for the region's size, so that the region
//            maps and the workers' threads cannot be created.
// Exit code 0: done; 1: no proxy; 2: bad arguments; 3: the module went away under the proxy.
#include "detproxy/detproxy.h"
#include "os/modules.h"
#include "os/address_space.h"
#include "platform/time_text.h"

#include <string>
#include <vector>

using Create = IDetector*(DETPROXY_CDECL*)(const char*, DetectorEventCallback, int32_t, int32_t);
using Destroy = void(DETPROXY_CDECL*)(IDetector*);

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    // argv[2]: the folder of the driver module; argv[3]: the work directory. The DLL lies
    // beside this program.
    platform::LoadModuleFile(platform::AnsiToWide(argv[2]) + L"\\KelSys.dll");
    const std::wstring dll = L"DetProxy.dll";
    auto create = reinterpret_cast<Create>(platform::ModuleSymbol(dll, "CreateDetectorObj"));
    auto destroy = reinterpret_cast<Destroy>(platform::ModuleSymbol(dll, "DestroyDetectorObj"));
    if (!create || !destroy)
        return 2;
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
    if (mode == "exit")
        return 0;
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
