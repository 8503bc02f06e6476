// Operating-system services that only the tests and their helper programs use:
// loading and unloading modules, processes of their own, the system's reading of a command
// line, the desktop, ending a test process, and counting the threads and mapped views the process
// holds. Never built into the DLL or the simulator.
#ifndef DETPROXY_PLATFORM_TEST_OS_H
#define DETPROXY_PLATFORM_TEST_OS_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// ---- Modules ----
// Loads a module by path; false on failure. Places the driver module the proxy looks for.
bool LoadModuleFile(const std::wstring& path);
// The address of an exported symbol of a module (loaded on demand), or null.
void* ModuleSymbol(const std::wstring& module, const char* name);
// Drops one load reference of a loaded module; false when it is not loaded.
bool UnloadModule(const std::wstring& name);
bool IsModuleLoaded(const std::wstring& name);
// Reserves every free range of the address space but one of holeBytes, as a crowded 32-bit
// process would have it: a mapping of up to that size still fits, a new thread's stack does not.
void CrowdAddressSpace(uint32_t holeBytes);
// Reserves every free range below limit (64-bit Windows processes only), so that what is mapped
// from then on lies above it.
void ReserveAddressSpaceBelow(uint64_t limit);

// ---- Processes ----
// Runs file with parameters and waits for it to end; its exit code, or -1 when it cannot start.
int RunProcess(const std::wstring& file, const std::wstring& parameters);

struct ProcessOutput
{
    int exitCode = -1;  // -1: it could not start
    std::string out;    // its standard output, byte for byte
    std::string err;    // its standard error
};
// The same, with the program's standard output and error each captured whole (through files
// of their own, so that neither can fill up and stall it) and no standard input.
ProcessOutput RunProcessWithOutput(const std::wstring& file, const std::wstring& parameters);

// A process started without waiting for it. One still running when its owner goes is ended, so
// that a failed test leaves nothing behind that holds a work directory.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The command line is the quoted file, a blank, then the parameters. Not Running() when the
    // process could not be started.
    static ChildProcess Start(const std::wstring& file, const std::wstring& parameters);
    bool Running() const;
    // Ends the process at once, as a crash would: none of its own code runs any more. Returns
    // once it has ended; false when it could not be ended in time.
    bool Kill();

private:
    void* m_process = nullptr;
};

// The arguments of a command line as the system splits it (CommandLineToArgvW), program first.
std::vector<std::wstring> SystemArguments(const std::wstring& commandLine);

// Ends the calling thread. Once every other thread of the process has ended by itself, or after
// waitMs, the process ends with the exit code: no further library clean-up runs.
[[noreturn]] void EndProcessOnceAlone(int exitCode, uint32_t waitMs);

// ---- What the process holds, for tests of what create and destroy cycles leave behind ----
// Both counters mean under Wine what they mean on Windows; the process's handle count does not
// (Wine reports 0), so none is offered.
// The threads of this process in a system snapshot; under Wine the Wine server's own list.
uint32_t ProcessThreadCount();
// Bytes of the address space in views of mappings (the shared regions among them), found by
// walking the address space; Wine marks such views as mapped, as Windows does.
uint64_t MappedViewBytes();
// The mapped view that holds address: its start and size; size 0 when address lies in none.
struct MappedView
{
    const void* base = nullptr;
    uint64_t size = 0;
};
MappedView MappedViewContaining(const void* address);

// ---- Threads and the desktop ----
int CurrentThreadPriority();
// Connects this process to the interactive desktop, which the system starts first if need be.
void UseDesktop();

}  // namespace platform

#endif
