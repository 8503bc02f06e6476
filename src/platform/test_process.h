// Operating-system services that only the tests need: processes of their own that they start
// and end by force, and the system's own reading of a command line. Built into the test support
// library, never into the shipped binaries.
#ifndef DETPROXY_PLATFORM_TEST_PROCESS_H
#define DETPROXY_PLATFORM_TEST_PROCESS_H

#include <string>
#include <vector>

namespace testing_support {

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

}  // namespace testing_support

#endif
