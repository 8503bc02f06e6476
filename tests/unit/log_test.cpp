#include "util/log.h"
#include "util/log_format.h"

#include "log_lines.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

namespace {

using testing_support::FreshWorkDir;
using testing_support::ReadLog;

TEST(LogFormat, WideStringsAndIntsOnEveryRuntime)
{
    EXPECT_EQ(FormatLogMessage(L"work_dir = %s", L"C:\\data\\"), L"work_dir = C:\\data\\");
    EXPECT_EQ(FormatLogMessage(L"err = %d", -5), L"err = -5");
    EXPECT_EQ(FormatLogMessage(L"%d %d", INT_MIN, INT_MAX), L"-2147483648 2147483647");
    EXPECT_EQ(FormatLogMessage(L"%s=%d%%", L"\u00e9t\u00e9", 0), L"\u00e9t\u00e9=0%");
    EXPECT_EQ(FormatLogMessage(L"%u %x", 4000000000u, 255u), L"4000000000 ff");
    EXPECT_EQ(FormatLogMessage(L"null %s", static_cast<const wchar_t*>(nullptr)), L"null (null)");
    EXPECT_EQ(FormatLogMessage(L"as is %q and %"), L"as is %q and %");
}

TEST(Log, WritesLevelThreadAndMessagePerLine)
{
    const std::wstring dir = FreshWorkDir("Log_WritesLines");
    {
        CLog log(dir + L"\\Proxy.Log");
        log.always(L"Start to create detector proxy, work_dir = %s", dir.c_str());
        log.debug(L"Davrel executed.");
        log.info(L"EventProcessor thread stopped");
    }
    const auto lines = ReadLog(dir + L"\\Proxy.Log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, "ALWAYS");
    EXPECT_EQ(lines[0].message,
              "Start to create detector proxy, work_dir = " + testing_support::Narrow(dir));
    EXPECT_EQ(lines[1].level, "DEBUG");
    EXPECT_EQ(lines[2].level, "INFO");
    EXPECT_EQ(lines[2].message, "EventProcessor thread stopped");
}

TEST(Log, ConcurrentWritersOnTwoLoggersLoseNoLine)
{
    const std::wstring dir = FreshWorkDir("Log_Concurrent");
    const std::wstring file = dir + L"Proxy.Log";
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        CLog first(file);
        CLog second(file);  // a second proxy of the same directory appends to the same file
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                CLog& log = (t % 2) ? first : second;
                for (int i = 0; i < kLines; ++i)
                    log.always(L"writer %d line %d with some padding to make it long", t, i);
            });
        for (auto& th : threads)
            th.join();
    }
    std::set<std::string> seen;
    for (const auto& line : ReadLog(file)) {
        EXPECT_EQ(line.level, "ALWAYS");
        seen.insert(line.message);
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
    EXPECT_TRUE(seen.count("writer 7 line 199 with some padding to make it long"));
}

TEST(LogAble, LoggerPropertyWithoutGetterThrows)
{
    CLogAble able;
    try {
        (void)able.m_Logger.Get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "property no getter");
    }
    EXPECT_EQ(able.m_pLog, nullptr);
}

TEST(LogAble, CreateLoggerInstallsTheGetter)
{
    const std::wstring dir = FreshWorkDir("LogAble_Getter");
    CLogAble able;
    able.CreateLogger(dir + L"\\Proxy.Log");
    CLog* log = able.m_Logger;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log, able.m_pLog);
    able.m_Logger->always(L"hello %d", 1);
    EXPECT_EQ(testing_support::LogMessages(dir + L"\\Proxy.Log"),
              std::vector<std::string>{"hello 1"});
}

}  // namespace
