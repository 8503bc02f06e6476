// Creating and destroying proxies against the real simulator process, launched by the proxy.
#include "detproxy/detproxy.h"

#include "log_lines.h"
#include "machine_timing.h"
#include "passive_service.h"
#include "test_support.h"

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/region.h"
#include "os/modules.h"
#include "os/processes.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <regex>

using namespace testing_support;
using platform::ChildProcess;

namespace {

const Lines kCreateLines = {"CreateFileMapping finished.", "Davrel executed.", "Heart beating.."};

std::string StartLine(const std::wstring& workDirText)
{
    return "Start to create detector proxy, work_dir = " + Narrow(workDirText);
}

// The simulator logs the command line it received as "work_dir = [..], arg1 = .., arg2 = ..".
std::string ReceivedArguments(const std::wstring& serviceLog)
{
    for (const std::string& m : LogMessages(serviceLog))
        if (m.rfind("work_dir = ", 0) == 0)
            return m;
    return "(no arguments logged)";
}

class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadDriverModule(DriverFolder())); }
    virtual std::wstring DriverFolder() const { return L"sdk"; }
    std::wstring Dir(const std::string& suffix) { return FreshWorkDirForTest(suffix); }
};

TEST_F(Lifecycle, ExportsAreUndecoratedCdeclNames)
{
    const std::wstring dll = BuildDir() + L"bin\\DetProxy.dll";
    EXPECT_EQ(platform::ModuleSymbol(dll, "CreateDetectorObj"),
              reinterpret_cast<void*>(&CreateDetectorObj));
    EXPECT_EQ(platform::ModuleSymbol(dll, "DestroyDetectorObj"),
              reinterpret_cast<void*>(&DestroyDetectorObj));
    EXPECT_EQ(platform::ModuleSymbol(dll, "_CreateDetectorObj"), nullptr);
    EXPECT_EQ(platform::ModuleSymbol(dll, "CreateDetectorObj@16"), nullptr);
}

TEST_F(Lifecycle, HealthyCreateAndDestroyLogTheFullSequence)
{
    const std::wstring dir = Dir("");
    IDetector* detector = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 1, 0);
    ASSERT_NE(detector, nullptr);
    DestroyDetectorObj(detector);

    const auto log = ReadLog(ProxyLog(dir));
    EXPECT_EQ(Messages(log), Concat({{StartLine(dir)}, kCreateLines, kDestroyLines}));
    const std::map<std::string, std::string> levels = {
        {"Davrel executed.", "DEBUG"},
        {"EventProcessor thread stopped", "INFO"},
        {"HeartbeatMonitor thread stopped", "INFO"}};
    for (const LogLine& line : log) {
        const auto it = levels.find(line.message);
        EXPECT_EQ(line.level, it == levels.end() ? "ALWAYS" : it->second) << line.message;
    }
    EXPECT_TRUE(Contains(LogMessages(ServiceLog(dir)), "shutdown requested"));
}

struct CommandLineCase
{
    const char* name;
    std::string (*spell)(const std::wstring& dir);  // how the client writes the work directory
    int32_t arg1;
    int32_t arg2;
    std::string (*received)(const std::wstring& dir);  // what the service must receive
    std::string (*quoted)(const std::wstring& dir);    // the text between the quotes on its line
};

std::string NoSeparator(const std::wstring& d) { return Narrow(d.substr(0, d.size() - 1)); }
std::string OneSeparator(const std::wstring& d) { return Narrow(d); }
std::string TwoSeparators(const std::wstring& d) { return Narrow(d) + "\\"; }
std::string ForwardSlashes(const std::wstring& d)
{
    std::string s = Narrow(d);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}
std::string ForwardNoSeparator(const std::wstring& d)
{
    const std::string s = ForwardSlashes(d);
    return s.substr(0, s.size() - 1);
}

class ServiceCommandLine : public Lifecycle,
                           public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(ServiceCommandLine, AsTheServiceReceivesIt)
{
    const CommandLineCase& c = GetParam();
    const std::wstring dir = Dir("");
    IDetector* detector = CreateDetectorObj(c.spell(dir).c_str(), nullptr, c.arg1, c.arg2);
    ASSERT_NE(detector, nullptr);
    DestroyDetectorObj(detector);
    EXPECT_EQ(ReceivedArguments(ServiceLog(dir)),
              "work_dir = [" + c.received(dir) + "], arg1 = " + std::to_string(c.arg1) +
                  ", arg2 = " + std::to_string(c.arg2));
    const Lines service = LogMessages(ServiceLog(dir));
    ASSERT_FALSE(service.empty());
    const std::string tail = "Davrel.exe\" \"" + c.quoted(dir) + "\" " + std::to_string(c.arg1) +
                             " " + std::to_string(c.arg2);
    EXPECT_TRUE(service[0].ends_with(tail)) << service[0] << "\nshould end with " << tail;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ServiceCommandLine,
    ::testing::Values(
        CommandLineCase{"NoSeparator", NoSeparator, 1, 2, NoSeparator, NoSeparator},
        CommandLineCase{"TrailingSeparator", OneSeparator, 0, 0, NoSeparator, NoSeparator},
        // The backslash kept before the closing quote is doubled, else it would escape the quote.
        CommandLineCase{"TwoTrailingSeparatorsKeepOne", TwoSeparators, 7, 8, OneSeparator,
                        TwoSeparators},
        CommandLineCase{"ForwardSlashes", ForwardSlashes, 3, 4, ForwardNoSeparator,
                        ForwardNoSeparator},
        CommandLineCase{"NegativeNumbers", NoSeparator, -1, INT_MIN, NoSeparator, NoSeparator},
        CommandLineCase{"LargestNumber", NoSeparator, INT_MAX, 0, NoSeparator, NoSeparator}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, OneWorkDirectoryOneProxyWhateverTheSpelling)
{
    const std::wstring dir = Dir("");
    IDetector* first = CreateDetectorObj(NoSeparator(dir).c_str(), nullptr, 0, 0);
    ASSERT_NE(first, nullptr);

    for (const std::string& spelling : {OneSeparator(dir), NoSeparator(dir), ForwardSlashes(dir)}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(CreateDetectorObj(spelling.c_str(), nullptr, 0, 0), nullptr);
        const Lines log = LogMessages(ProxyLog(dir));
        EXPECT_EQ(Tail(log, 4),
                  Concat({{"Detector proxy initialize failed, instance already exist, workdir: " +
                               Narrow(AddPathSeparator(Widen(spelling)))},
                          kUnconnectedDestroyLines}));
    }
    // And from another process.
    const int probe = platform::RunProcess(BuildDir() + L"bin\\proxy_probe.exe",
                                           L"\"" + BuildDir() + L"sdk\" \"" + Widen(NoSeparator(dir)) + L"\"");
    EXPECT_EQ(probe, 1);

    DestroyDetectorObj(first);
    // Nothing of the region is held any longer: the directory can be used again.
    IDetector* again = CreateDetectorObj(OneSeparator(dir).c_str(), nullptr, 0, 0);
    EXPECT_NE(again, nullptr);
    DestroyDetectorObj(again);
}

TEST_F(Lifecycle, DestroyIgnoresNullForeignAndAlreadyDestroyedPointers)
{
    struct Foreign : IDetector
    {
        int calls = 0;
        void SendBlock(const BlockData*) override { ++calls; }
        int32_t GetAttr(int32_t, AttrValue*) override { return ++calls; }
        int32_t SetAttr(int32_t, const AttrValue*) override { return ++calls; }
        int32_t Invoke(int32_t, CmdParam*, int32_t) override { return ++calls; }
        int32_t Signal() override { return ++calls; }
        int32_t GetAttrCount(int32_t*) override { return ++calls; }
        int32_t GetAttrIDList(int32_t*, int32_t) override { return ++calls; }
        int32_t GetAttrInfo(int32_t, AttrInfo*) override { return ++calls; }
        int32_t GetCommandCount(int32_t*) override { return ++calls; }
        int32_t GetCommandInfoList(CommandInfo*, int32_t) override { return ++calls; }
        int32_t GetCmdParamCount(int32_t, int32_t*) override { return ++calls; }
        int32_t GetCmdParamInfo(int32_t, CmdParamInfo*, int32_t) override { return ++calls; }
        int32_t Reserved1(int32_t, int32_t) override { return ++calls; }
        int32_t Reserved2() override { return ++calls; }
        int32_t Reserved3(int32_t, int32_t, int32_t, int32_t, int32_t) override { return ++calls; }
        int32_t Reserved4(int32_t, int32_t, int32_t, int32_t) override { return ++calls; }
    } foreign;
    DestroyDetectorObj(nullptr);
    DestroyDetectorObj(&foreign);
    EXPECT_EQ(foreign.calls, 0);

    const std::wstring dir = Dir("");
    IDetector* detector = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->Reserved1(1, 2), ERR_UNAVAILABLE);
    EXPECT_EQ(detector->Reserved2(), ERR_UNAVAILABLE);
    EXPECT_EQ(detector->Reserved3(1, 2, 3, 4, 5), ERR_UNAVAILABLE);
    EXPECT_EQ(detector->Reserved4(1, 2, 3, 4), ERR_UNAVAILABLE);
    DestroyDetectorObj(detector);
    DestroyDetectorObj(detector);  // a second call must not touch the freed object
    EXPECT_EQ(Tail(LogMessages(ProxyLog(dir)), kDestroyLines.size()), kDestroyLines);
}

TEST_F(Lifecycle, LateFirstBeatStillConnects)
{
    const std::wstring dir = Dir("");
    WriteScenario(dir, "first_beat_delay_ms = 3000\n");
    Stopwatch watch;
    IDetector* detector = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    ASSERT_NE(detector, nullptr);
    EXPECT_GE(watch.ElapsedMs(), 3000u);
    DestroyDetectorObj(detector);
}

struct NoBeatCase
{
    const char* name;
    const char* scenario;
};

class ServiceThatNeverBeats : public Lifecycle, public ::testing::WithParamInterface<NoBeatCase> {};

TEST_P(ServiceThatNeverBeats, StartUpGivesUpAfterFifteenSeconds)
{
    const std::wstring dir = Dir("");
    WriteScenario(dir, GetParam().scenario);
    CycleProbe machine(kMonitorPauseMs);
    Stopwatch watch;
    EXPECT_EQ(CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0), nullptr);
    const uint32_t took = watch.ElapsedMs();
    // The pause after the launch, then 15 s of polls every 20 ms.
    EXPECT_GE(took, 15500u);
    const std::vector<LogLine> log = ReadLog(ProxyLog(dir));
    const int64_t waited = LoggedMsBetween(log, "Davrel executed.", "Wait service heartbeat timeout.");
    EXPECT_GE(waited, 15500);
    EXPECT_TRUE(WithinBound("the wait for the first beat", uint32_t(waited),
                            {15500 + 20, 2 * machine.LongestCycleMs(),
                             "2 x the " + machine.Describe() + ": the pause, the last poll"}));
    // The launch and the release take what the machine gives them (seconds under Wine on a busy
    // one): the log's time stamps measure them. Nothing waits outside the log, such as a wait for
    // the service to exit (20 s).
    const int64_t logged = LoggedMsBetween(log, StartLine(dir), "HeartbeatMonitor thread stopped");
    ASSERT_GE(logged, 0);
    EXPECT_TRUE(WithinBound("the failed start-up", took,
                            {uint32_t(logged), 2 * machine.LongestCycleMs(),
                             "2 x the " + machine.Describe() + ": the call's way in and out"}));
    EXPECT_EQ(LogMessages(ProxyLog(dir)),
              Concat({{StartLine(dir)}, {"CreateFileMapping finished.", "Davrel executed."},
                      {"Wait service heartbeat timeout."}, kUnconnectedDestroyLines}));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ServiceThatNeverBeats,
                         ::testing::Values(NoBeatCase{"KeepsTheRegion", "never_beat = 1\n"},
                                           NoBeatCase{"ExitsAtOnce", "exit_at_once = 1\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ServiceThatIgnoresTheShutdownHoldsDestroyForTwentySeconds)
{
    const std::wstring dir = Dir("");
    WriteScenario(dir, "ignore_shutdown = 1\nhold_ms = 23000\n");
    IDetector* detector = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    ASSERT_NE(detector, nullptr);
    CycleProbe machine(kMonitorPauseMs);
    Stopwatch watch;
    DestroyDetectorObj(detector);
    const uint32_t took = watch.ElapsedMs();
    EXPECT_GE(took, 20000u);
    // The limit is checked after each poll of 200 ms.
    EXPECT_TRUE(WithinBound("the destroy", took,
                            {20000 + 200, 4 * machine.LongestCycleMs(),
                             "4 x the " + machine.Describe() +
                                 ": both workers' stops, the last poll, the log"}));
    // The wait reports every 5 s, as every wait of the destruction does.
    EXPECT_EQ(Tail(LogMessages(ProxyLog(dir)), 8),
              Lines({"Begain Destroy", "EventProcessor thread stopped", "Waiting Service Exit",
                     "Waiting for the service to release the region, 5000 ms so far",
                     "Waiting for the service to release the region, 10000 ms so far",
                     "Waiting for the service to release the region, 15000 ms so far",
                     "End destroyed", "HeartbeatMonitor thread stopped"}));
}

// This process's driver module lies in a folder without the simulator.
class LifecycleWithoutService : public Lifecycle
{
    std::wstring DriverFolder() const override { return L"sdk-empty"; }
};

TEST_F(LifecycleWithoutService, MissingServiceExecutableFailsTheLaunch)
{
    const std::wstring dir = Dir("");
    EXPECT_EQ(CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0), nullptr);
    const Lines log = LogMessages(ProxyLog(dir));
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1], "CreateFileMapping finished.");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        log[2], m, std::regex("ShellExecute failed, shell err = (-?\\d+), file = (.*)")))
        << log[2];
    EXPECT_LE(std::stoi(m[1]), 32);
    // The line names the file tried: the simulator beside the loaded driver module.
    EXPECT_EQ(m[2].str(), Narrow(BuildDir() + L"sdk-empty\\Davrel.exe"));
    EXPECT_EQ(Tail(log, 3), kUnconnectedDestroyLines);
    // The region was released with the failure.
    EXPECT_EQ(platform::OpenNamedRegion(MakeObjectName(dir)), nullptr);
}

#if defined(_WIN32)
TEST(DebuggerOutput, WithoutItsLogTheProxyWritesItsLinesToTheDebugger)
{
    // A work directory that does not exist: the proxy makes none, and its log cannot be opened.
    // A process of its own runs the proxy under this test as its debugger, which receives what
    // it writes with OutputDebugString.
    const std::wstring missing = FreshWorkDirForTest("") + L"no such folder\\";
    const platform::DebuggerOutput run = platform::RunWithDebugOutput(
        BuildDir() + L"bin\\proxy_probe.exe",
        // Without the last separator, which would take the closing quote for its own.
        L"\"" + BuildDir() + L"sdk-empty\" \"" + missing.substr(0, missing.size() - 1) + L"\"",
        60000);
    std::string all;
    for (const std::string& line : run.lines)
        all += line;
    EXPECT_FALSE(std::filesystem::exists(platform::FileSystemPath(missing)));
    EXPECT_NE(all.find("DetProxy: "), std::string::npos) << all;
    EXPECT_NE(all.find("[ALWAYS] "), std::string::npos) << all;
    EXPECT_NE(all.find("] Start to create detector proxy, work_dir = " + Narrow(missing)),
              std::string::npos)
        << all;
    if (sizeof(void*) == 4) {
        // The 32-bit proxy looks beside the driver module, where there is no service: the
        // reason for the null is there too, with the file it tried.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(all.find("] ShellExecute failed, shell err = "), std::string::npos) << all;
        EXPECT_NE(all.find(", file = " + Narrow(BuildDir() + L"sdk-empty\\Davrel.exe")),
                  std::string::npos)
            << all;
    }
}
#endif

TEST_F(Lifecycle, EmptyWorkDirectoryReachesTheServiceAsTwoQuotes)
{
    // The service inherits this process's current directory and logs there; the proxy logs to
    // the root of the current drive.
    const std::wstring dir = Dir("");
    std::filesystem::current_path(platform::FileSystemPath(dir));
    EXPECT_EQ(CreateDetectorObj("", nullptr, 5, -6), nullptr);
    EXPECT_EQ(ReceivedArguments(dir + L"Davrel.Log"), "work_dir = [], arg1 = 5, arg2 = -6");
    const Lines service = LogMessages(dir + L"Davrel.Log");
    ASSERT_FALSE(service.empty());
    EXPECT_NE(service[0].find("Davrel.exe\" \"\" 5 -6"), std::string::npos) << service[0];
    // Other processes may share that file: only this thread's lines count.
    std::vector<LogLine> mine;
    for (const LogLine& line : ReadLog(L"\\Proxy.Log"))
        if (line.thread == platform::CurrentThreadId())
            mine.push_back(line);
    const Lines log = Messages(mine);
    EXPECT_EQ(Tail(log, 7), Concat({{StartLine(L"")},
                                    {"CreateFileMapping finished.", "Davrel executed."},
                                    {"Wait service heartbeat timeout."},
                                    kUnconnectedDestroyLines}));
}

TEST_F(Lifecycle, WorkDirectoryWithAQuoteIsRefusedBeforeAnythingStarts)
{
    const std::wstring dir = Dir("");
    // Passed on, the quote would end the service's directory argument at dir and let the rest
    // of the text become arguments of its own.
    const std::string quoted = Narrow(dir) + "\" 1 2 \"x";
    CycleProbe machine(kMonitorPauseMs);
    Stopwatch watch;
    EXPECT_EQ(CreateDetectorObj(quoted.c_str(), nullptr, 0, 0), nullptr);
    // Not even the pause after a launch, let alone a wait for the heartbeat.
    EXPECT_TRUE(WithinBound("the refusal", watch.ElapsedMs(),
                            {500, 4 * machine.LongestCycleMs(),
                             "4 x the " + machine.Describe() + ": the log and the destroy"}));
    platform::SleepMs(1500);
    // No service was started: it would have logged into dir.
    EXPECT_TRUE(std::filesystem::is_empty(platform::FileSystemPath(dir)));
}

TEST_F(Lifecycle, PassiveServiceSeesAFreshRegionAndTheShutdown)
{
    const std::wstring dir = Dir("");
    PassiveService service(dir);
    IDetector* detector = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    ASSERT_NE(detector, nullptr);
    ASSERT_TRUE(service.WaitOpen());
    EXPECT_TRUE(service.WasFreshWhenOpened());
    // The launched simulator runs unsynchronised with the in-process service: wait for its log.
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "passive: the test plays the service", 10000));
    EXPECT_EQ(ReceivedArguments(ServiceLog(dir)), "work_dir = [" + NoSeparator(dir) +
                                                      "], arg1 = 0, arg2 = 0");
    DestroyDetectorObj(detector);
    EXPECT_TRUE(service.ShutdownSeen());
    EXPECT_EQ(Tail(LogMessages(ProxyLog(dir)), kDestroyLines.size()), kDestroyLines);
}

// Starts a client process that creates a proxy of dir and holds it until it is killed; returns
// once that proxy is connected.
void StartHoldingClient(const std::wstring& dir, ChildProcess* client)
{
    const std::wstring marker = dir + L"client.connected";
    *client = ChildProcess::Start(BuildDir() + L"bin\\proxy_probe.exe",
                                  L"\"" + BuildDir() + L"sdk\" \"" + Widen(NoSeparator(dir)) +
                                      L"\" hold \"" + marker + L"\"");
    ASSERT_TRUE(client->Running());
    // The start-up alone may take up to 15 s.
    const auto connected = [&] {
        return std::filesystem::exists(platform::FileSystemPath(marker));
    };
    ASSERT_TRUE(WaitUntil([&] { return connected() || !client->Running(); }, 30000, 50))
        << "the client never connected";
    ASSERT_TRUE(connected()) << "the client ended without a proxy";
}

TEST_F(Lifecycle, AKilledClientLeavesNoServiceHoldingTheWorkDirectory)
{
    const std::wstring dir = Dir("");
    ChildProcess client;
    ASSERT_NO_FATAL_FAILURE(StartHoldingClient(dir, &client));
    ASSERT_TRUE(client.Kill());

    // The service takes a beat that stands still for 5 s for a gone proxy and closes the
    // region; the bound leaves room for a loaded machine.
    const std::wstring region = MakeObjectName(dir);
    const auto regionGone = [&] {
        return !platform::ScopedHandle(platform::OpenNamedRegion(region));
    };
    ASSERT_TRUE(WaitUntil(regionGone, 12000, 50)) << "the service still holds the region";
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "the proxy is gone, closing the region", 5000));

    IDetector* again = CreateDetectorObj(Narrow(dir).c_str(), nullptr, 0, 0);
    EXPECT_NE(again, nullptr);
    DestroyDetectorObj(again);
}

TEST_F(Lifecycle, WithoutTheProxyGoneLimitTheServiceOutlivesAKilledClient)
{
    const std::wstring dir = Dir("");
    WriteScenario(dir, "proxy_gone_ms = 0\n");
    ChildProcess client;
    ASSERT_NO_FATAL_FAILURE(StartHoldingClient(dir, &client));
    ASSERT_TRUE(client.Kill());

    platform::SleepMs(8000);  // well past the default limit
    platform::MappedRegion<SharedRegion> shared(platform::OpenNamedRegion(MakeObjectName(dir)));
    ASSERT_NE(shared.GetHandle(), nullptr) << "the service ended";
    // Ended the only way left: told to shut down through the region.
    uint32_t error = 0;
    shared.Map(&error);
    ASSERT_NE(shared.Get(), nullptr) << error;
    StoreRelease(shared->nShutdown, 1);
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "region closed, exiting", 10000));
    shared.Reset();
    EXPECT_TRUE(Contains(LogMessages(ServiceLog(dir)), "shutdown requested"));
}

}  // namespace
