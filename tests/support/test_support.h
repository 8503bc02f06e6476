// Helpers for tests that run the real DLL and simulator: work directories, scenario files,
// the driver module, and the logs both sides write.
#ifndef DETPROXY_TESTS_TEST_SUPPORT_H
#define DETPROXY_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The build tree, as a Windows path with a trailing backslash.
std::wstring BuildDir();
// An empty directory of the build tree's work/ folder, with a trailing backslash.
std::wstring FreshWorkDir(const std::string& name);
// The same, named after the running test (suite and name, plus suffix).
std::wstring FreshWorkDirForTest(const std::string& suffix = {});
void WriteScenario(const std::wstring& workDir, const std::string& text);
// Loads the stand-in driver module from <build>/<folder>/, so that the proxy launches the
// simulator found beside it. "sdk" holds the simulator, "sdk-empty" does not.
bool LoadDriverModule(const std::wstring& folder = L"sdk");

struct LogLine
{
    std::string level;    // ALWAYS, DEBUG, INFO
    uint32_t thread = 0;  // id of the writing thread
    std::string message;  // the text after the prefix
};
std::vector<LogLine> ReadLog(const std::wstring& path);
std::vector<std::string> Messages(const std::vector<LogLine>& lines);
std::wstring ProxyLog(const std::wstring& workDir);    // <workDir>\Proxy.Log, as the proxy names it
std::wstring ServiceLog(const std::wstring& workDir);  // <workDir>Davrel.Log
// Waits until the file has a line containing text, up to timeoutMs.
bool WaitForLogLine(const std::wstring& path, const std::string& text, uint32_t timeoutMs);

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// Milliseconds between two moments, for tests of the fixed long limits.
class Stopwatch
{
public:
    Stopwatch();
    uint32_t ElapsedMs() const;

private:
    uint32_t m_start;
};

}  // namespace testing_support

#endif
