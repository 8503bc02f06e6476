// The library's lifetime inside a client process: a host that unloads it while a proxy lives, a
// process that ends without destroying its proxy, and a start-up that fails half-way.
#include "detproxy/detproxy.h"

#include "log_lines.h"
#include "test_support.h"

#include "os/processes.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The folders go without their trailing backslash, which would escape the closing quote.
int RunLibraryProbe(const std::string& mode, const std::wstring& workDir)
{
    return platform::RunProcess(BuildDir() + L"bin\\library_probe.exe",
                                Widen(mode) + L" \"" + BuildDir() + L"sdk\" \"" +
                                    RemovePathSeparator(workDir) + L"\"");
}

TEST(LibraryLifetime, FreeLibraryWhileAProxyLivesLeavesTheModuleInPlace)
{
    const std::wstring dir = FreshWorkDirForTest();
    EXPECT_EQ(RunLibraryProbe("unload", dir), 0);
    EXPECT_TRUE(ContainsText(LogMessages(ProxyLog(dir)), "End destroyed"));
    EXPECT_TRUE(ContainsText(LogMessages(ServiceLog(dir)), "shutdown requested"));
}

TEST(LibraryLifetime, AProcessEndingWithALiveProxyTellsItsServiceToShutDown)
{
    const std::wstring dir = FreshWorkDirForTest();
    ASSERT_EQ(RunLibraryProbe("exit", dir), 0);
    // The notice, not the service's own watch of the proxy's beat, ends it: it comes at once.
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "shutdown requested", 3000));
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "region closed", 3000));
    EXPECT_FALSE(ContainsText(LogMessages(ProxyLog(dir)), "Begain Destroy"));

    ASSERT_TRUE(LoadDriverModule());
    IDetector* again = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    EXPECT_NE(again, nullptr);
    DestroyDetectorObj(again);
}

TEST(LibraryLifetime, AStartUpCutShortAfterTheRegionIsMappedLeavesNothingBehind)
{
    const std::wstring dir = FreshWorkDirForTest();
    // The region maps and the service starts, but no worker thread can be created. Its exit code
    // is not looked at: under Wine the failed thread start can take the probe down soon after
    // (Wine's own half of a thread needs address space too), where Windows fails it cleanly.
    RunLibraryProbe("crowded", dir);
    ASSERT_TRUE(ContainsText(LogMessages(ProxyLog(dir)), "Heart beating.."));
    // The launched service was told to go, and the work directory is free again at once.
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "shutdown requested", 3000));
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "region closed", 3000));
    ASSERT_TRUE(LoadDriverModule());
    IDetector* again = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    EXPECT_NE(again, nullptr);
    DestroyDetectorObj(again);
}

}  // namespace
