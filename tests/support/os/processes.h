// Processes of the tests' own: run and wait, run with output captured, start and kill, the
// system's reading of a command line, and ending a test process once it is alone.
// Test-only operating-system services: never built into the DLL or the simulator.
#ifndef DETPROXY_TEST_OS_PROCESSES_H
#define DETPROXY_TEST_OS_PROCESSES_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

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

// Runs file with parameters as its debugger (Windows only) and collects what it writes to the
// debugger's output (OutputDebugString), one entry per call, until it ends; exitCode -1 when it
// could not be started or did not end within waitMs.
struct DebuggerOutput
{
    int exitCode = -1;
    std::vector<std::string> lines;
};
DebuggerOutput RunWithDebugOutput(const std::wstring& file, const std::wstring& parameters,
                               uint32_t waitMs);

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

// Holds every thread of the process with that id where it is, as a debugger does, and lets
// them go on again.
bool SuspendProcess(uint32_t processId);
bool ResumeProcess(uint32_t processId);

// The arguments of a command line as the system splits it (CommandLineToArgvW), program first.
std::vector<std::wstring> SystemArguments(const std::wstring& commandLine);

// Ends the calling thread. Once every other thread of the process has ended by itself, or after
// waitMs, the process ends with the exit code: no further library clean-up runs.
[[noreturn]] void EndProcessOnceAlone(int exitCode, uint32_t waitMs);

}  // namespace platform

#endif
