// Helpers for tests that run the real DLL and simulator: work directories, scenario files,
// the driver module, and waiting for a condition.
#ifndef DETPROXY_TESTS_TEST_SUPPORT_H
#define DETPROXY_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>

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

// Asks pred every pollMs until it holds, for up to timeoutMs; whether it held. It is asked once
// more after the last pause, so a condition met during that pause still counts.
bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs, uint32_t pollMs = 2);

}  // namespace testing_support

#endif
