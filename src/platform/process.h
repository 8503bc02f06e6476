// This process and its modules: launching the service, locating and pinning modules, the
// process's end, its command line and id.
#ifndef DETPROXY_PLATFORM_PROCESS_H
#define DETPROXY_PLATFORM_PROCESS_H

#include <cstdint>
#include <string>

namespace platform {

// Paths and module names go in and come back in the proxy's own form: Windows file names
// ("KelSys.dll", "Davrel.exe") and backslash separators. Another system's backend maps them to
// its own.

struct LaunchResult
{
    bool ok = false;
    int shellCode = 0;  // the shell's own code: above 32 on success, its error code otherwise
};
// Starts file with parameters, hidden, through the shell's "open" verb, synchronously and
// without any prompt (no zone check of downloaded files, no error dialog). The program reads the
// parameters back whole, as written, from ProcessCommandLine.
LaunchResult LaunchHidden(const std::wstring& file, const std::wstring& parameters);
// Path of a module already loaded in this process, or of the executable when it is not loaded,
// however long. Empty when the path cannot be read.
std::wstring ModuleFileName(const std::wstring& moduleName);
// Keeps the module that holds address loaded until the process ends, whatever FreeLibrary
// calls follow.
void PinModuleContaining(const void* address);
// The DLL calls handler from its process-detach notification when the process ends with the
// DLL still loaded. On Windows every other thread is gone by then, possibly holding a lock that
// nobody will release: no lock may be waited for. Elsewhere they may still run.
void SetProcessEndHandler(void (*handler)());
// The process's own command line, unparsed.
std::wstring ProcessCommandLine();
uint32_t CurrentProcessId();

}  // namespace platform

#endif
