#include "test_support.h"

#include "platform/file.h"
#include "os/modules.h"
#include "platform/time_text.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    std::filesystem::path dir = platform::FileSystemPath(BuildDir()) / L"work" / Widen(name);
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
    std::ofstream out{platform::FileSystemPath(workDir + L"Davrel.scenario"), std::ios::binary};
    out << text;
}

bool LoadDriverModule(const std::wstring& folder)
{
    return platform::LoadModuleFile(BuildDir() + folder + L"\\KelSys.dll");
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

bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs, uint32_t pollMs)
{
    Stopwatch watch;
    while (!pred()) {
        if (watch.ElapsedMs() >= timeoutMs)
            return false;
        platform::SleepMs(pollMs);
    }
    return true;
}

}  // namespace testing_support
