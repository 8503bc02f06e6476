// The library's lifetime inside a client process: a host that unloads it while a proxy lives, a
// process that ends without destroying its proxy, and a start-up that fails half-way.
#include "detproxy/detproxy.h"

#include "log_lines.h"
#include "test_support.h"

#include "os/processes.h"
#include "platform/file.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST(LibraryLifetime, AClientWithoutRoomForTheRegionGetsSharedMemoryAndTheReason)
{
    const std::wstring dir = FreshWorkDirForTest();
    // A hole of 16 MB is all that is left: the 117.5 MB region cannot be mapped.
    EXPECT_EQ(RunLibraryProbe("no-room", dir), 1);
    const Lines log = LogMessages(ProxyLog(dir));
    EXPECT_TRUE(ContainsText(log, "MapViewOfFile failed @8"));
    EXPECT_TRUE(ContainsText(log, "No free range of 117504560 bytes left in this process's "
                                  "address space for the shared region"));
    EXPECT_FALSE(ContainsText(log, "Davrel executed."));
    // The name went with the failed start-up: the directory serves a client with room.
    ASSERT_TRUE(LoadDriverModule());
    IDetector* again = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    EXPECT_NE(again, nullptr);
    DestroyDetectorObj(again);
}

// A host whose plug-in keeps its proxy in a static object and destroys it from its own
// DllMain, or a host that kills a thread inside an operation: the probe is run as a process of
// its own and must end within 25 s of its proxy's connection (the service's exit wait is 20 s).
class PluginHost : public ::testing::Test
{
protected:
    static constexpr uint32_t kEndLimitMs = 25000;

    // Runs the probe in mode against the simulator run with scenario; true once it has ended
    // within kEndLimitMs of being connected.
    bool RunsToItsEnd(const std::string& mode, const std::string& scenario = "")
    {
        m_dir = FreshWorkDirForTest();
        if (!scenario.empty())
            WriteScenario(m_dir, scenario);
        m_marker = m_dir + L"probe.connected";
        platform::ChildProcess probe = platform::ChildProcess::Start(
            BuildDir() + L"bin\\library_probe.exe",
            Widen(mode) + L" \"" + BuildDir() + L"sdk\" \"" + RemovePathSeparator(m_dir) +
                L"\" \"" + m_marker + L"\"");
        if (!probe.Running())
            return false;
        // The start-up alone may take up to 15 s.
        if (!WaitUntil([&] { return Exists(m_marker) || !probe.Running(); }, 30000, 20) ||
            !Exists(m_marker))
            return false;
        return WaitUntil([&] { return !probe.Running(); }, kEndLimitMs, 20);
    }
    static bool Exists(const std::wstring& path)
    {
        return std::filesystem::exists(platform::FileSystemPath(path));
    }

    std::wstring m_dir;
    std::wstring m_marker;
};

TEST_F(PluginHost, AProcessEndingWhileAPluginThreadCallsEndsAndTellsTheService)
{
    // The thread that the system ends first was inside GetAttrCount, holding its turn of the
    // read lock; the plug-in's detach then destroys the proxy.
    ASSERT_TRUE(RunsToItsEnd("plugin-exit")) << "the process hangs at its end";
    EXPECT_TRUE(WaitForLogLine(ServiceLog(m_dir), "shutdown requested", 3000));
    // The destroy ran; it need not reach its last line. The ended thread may have held one of
    // the system's own locks (the heap's, the loader's helpers'), and entering such a lock
    // during the process's end ends the process at once, as the system does: the service has
    // been told by then.
    EXPECT_TRUE(ContainsText(LogMessages(ProxyLog(m_dir)), "Begain Destroy"));
}

TEST_F(PluginHost, FreeLibraryOfAPluginThatDestroysItsProxyInItsDetachReturns)
{
    // The destroy runs under the loader lock, which the proxy's threads need to end.
    ASSERT_TRUE(RunsToItsEnd("plugin-unload")) << "FreeLibrary hangs";
    EXPECT_TRUE(Exists(m_marker + L".unloaded"));
    EXPECT_TRUE(ContainsText(LogMessages(ProxyLog(m_dir)), "End destroyed"));
    EXPECT_TRUE(WaitForLogLine(ServiceLog(m_dir), "shutdown requested", 3000));
}

TEST_F(PluginHost, ADestroyAfterAThreadWasKilledHoldingTheWriteLockEnds)
{
    ASSERT_TRUE(RunsToItsEnd("killed-writer", "Signal.no_reply = 1\n"))
        << "the destroy waits for the killed thread";
    const Lines log = LogMessages(ProxyLog(m_dir));
    EXPECT_TRUE(ContainsText(log, "no longer exist"));
    EXPECT_TRUE(ContainsText(log, "End destroyed"));
    EXPECT_TRUE(WaitForLogLine(ServiceLog(m_dir), "shutdown requested", 3000));
}

TEST_F(PluginHost, ADestroyPassesOverAKilledWriterWhoseIdIsReusedOrThatQueuedBeyondTheSeats)
{
    const struct
    {
        const char* mode;
        const char* victim;
    } cases[] = {
        {"reused-writer", "killed holding the write lock, its id then given to a new thread"},
        {"queued-writer", "killed while queued behind 64 others for the write lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.victim);
        ASSERT_TRUE(RunsToItsEnd(c.mode, "Signal.no_reply = 1\n")) << "the probe hangs";
        std::ifstream ended(platform::FileSystemPath(m_marker + L".ended"));
        int result = -1;
        ended >> result;
        if (result == 6)
            GTEST_SKIP() << "no new thread got the killed thread's id";
        const Lines log = LogMessages(ProxyLog(m_dir));
        EXPECT_FALSE(ContainsText(log, "still held")) << "the destroy gave up on the lock";
        EXPECT_FALSE(ContainsText(log, "instance already exist"));
        // 5: the work directory still belonged to the first proxy, left in place.
        EXPECT_EQ(result, 0);
    }
}

TEST_F(PluginHost, ADestroyWhileAThreadIsSuspendedHoldingTheWriteLockLeavesTheProxyInPlace)
{
    // The lock's holder exists but never leaves: the destroy gives up after its limit, tells
    // the service, and leaves the object and its region as they are.
    ASSERT_TRUE(RunsToItsEnd("suspended-writer", "Signal.no_reply = 1\n"))
        << "the destroy waits for the suspended thread";
    const Lines log = LogMessages(ProxyLog(m_dir));
    EXPECT_TRUE(ContainsText(log, "write lock is still held"));
    EXPECT_FALSE(ContainsText(log, "End destroyed"));
    EXPECT_TRUE(WaitForLogLine(ServiceLog(m_dir), "shutdown requested", 3000));
}

}  // namespace
