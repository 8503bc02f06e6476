#include "test_support.h"

#include "platform/test_os.h"
#include "platform/time_text.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

std::wstring BuildDir()
{
    // The test executables live in <build>\bin\.
    std::wstring exe = GetModuleFilePath(L"");
    std::wstring bin = GetDirectoryPart(exe);
    std::wstring build = GetDirectoryPart(RemovePathSeparator(bin));
    return build;
}

std::wstring FreshWorkDir(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::path(BuildDir()) / L"work" / Widen(name);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return AddPathSeparator(dir.wstring());
}

std::wstring FreshWorkDirForTest(const std::string& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return FreshWorkDir(name);
}

void WriteScenario(const std::wstring& workDir, const std::string& text)
{
    std::ofstream out{std::filesystem::path(workDir + L"Davrel.scenario"), std::ios::binary};
    out << text;
}

bool LoadDriverModule(const std::wstring& folder)
{
    return platform::LoadModuleFile(BuildDir() + folder + L"\\KelSys.dll");
}

std::vector<LogLine> ReadLog(const std::wstring& path)
{
    std::vector<LogLine> lines;
    std::ifstream in{std::filesystem::path(path), std::ios::binary};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "<date> <time> [LEVEL] [thread] message"
        const size_t l1 = line.find('[');
        const size_t l2 = line.find(']', l1);
        const size_t t2 = line.find(']', l2 + 1);
        if (l1 == std::string::npos || l2 == std::string::npos || t2 == std::string::npos)
            continue;
        const size_t t1 = line.find('[', l2);
        LogLine parsed;
        parsed.level = line.substr(l1 + 1, l2 - l1 - 1);
        parsed.thread = static_cast<uint32_t>(std::strtoul(line.c_str() + t1 + 1, nullptr, 10));
        parsed.message = t2 + 2 <= line.size() ? line.substr(t2 + 2) : std::string();
        lines.push_back(parsed);
    }
    return lines;
}

std::vector<std::string> Messages(const std::vector<LogLine>& lines)
{
    std::vector<std::string> out;
    for (const LogLine& l : lines)
        out.push_back(l.message);
    return out;
}

std::wstring ProxyLog(const std::wstring& workDir)
{
    return AddPathSeparator(workDir) + L"\\Proxy.Log";
}

std::wstring ServiceLog(const std::wstring& workDir)
{
    return AddPathSeparator(workDir) + L"Davrel.Log";
}

bool WaitForLogLine(const std::wstring& path, const std::string& text, uint32_t timeoutMs)
{
    Stopwatch watch;
    do {
        for (const LogLine& l : ReadLog(path))
            if (l.message.find(text) != std::string::npos)
                return true;
        platform::SleepMs(20);
    } while (watch.ElapsedMs() < timeoutMs);
    return false;
}

std::string Narrow(const std::wstring& text)
{
    return platform::WideToUtf8(text);
}

std::wstring Widen(const std::string& text)
{
    return platform::Utf8ToWide(text);
}

Stopwatch::Stopwatch() : m_start(platform::TickCount()) {}

uint32_t Stopwatch::ElapsedMs() const
{
    return ElapsedSince(m_start);
}

}  // namespace testing_support
