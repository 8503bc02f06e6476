#include "command_line.h"

#include <gtest/gtest.h>

namespace {

struct LineCase
{
    const wchar_t* line;
    bool ok;
    const wchar_t* workDir;
    int32_t arg1;
    int32_t arg2;
};

class ServiceCommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ServiceCommandLineTest, Parses)
{
    const LineCase& c = GetParam();
    const ServiceArguments a = ParseServiceCommandLine(c.line);
    ASSERT_EQ(a.ok, c.ok) << testing::PrintToString(std::wstring(a.error));
    if (!c.ok)
        return;
    EXPECT_EQ(a.workDir, c.workDir);
    EXPECT_EQ(a.arg1, c.arg1);
    EXPECT_EQ(a.arg2, c.arg2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceCommandLineTest,
    ::testing::Values(
        LineCase{L"\"D:\\sdk\\Davrel.exe\" \"C:\\data\" 1 2", true, L"C:\\data", 1, 2},
        LineCase{L"Davrel.exe \"C:\\data\" -5 -2147483648", true, L"C:\\data", -5, INT32_MIN},
        // A backslash before the closing quote belongs to the directory.
        LineCase{L"Davrel.exe \"C:\\data\\\" 0 0", true, L"C:\\data\\", 0, 0},
        LineCase{L"Davrel.exe \"C:/data\" 2147483647 3", true, L"C:/data", 2147483647, 3},
        LineCase{L"Davrel.exe \"\" 1 0", true, L"", 1, 0},
        LineCase{L"Davrel.exe \"C:\\my data\"  7   8 ", true, L"C:\\my data", 7, 8},
        LineCase{L"Davrel.exe C:\\data 1 2", false, L"", 0, 0},
        LineCase{L"Davrel.exe \"C:\\data 1 2", false, L"", 0, 0},
        LineCase{L"Davrel.exe \"C:\\data\" 1", false, L"", 0, 0},
        LineCase{L"Davrel.exe \"C:\\data\" 1 2 3", false, L"", 0, 0},
        LineCase{L"Davrel.exe \"C:\\data\" 2147483648 0", false, L"", 0, 0},
        LineCase{L"Davrel.exe \"C:\\data\" 1x 2", false, L"", 0, 0}),
    [](const auto& info) { return "Line" + std::to_string(info.index); });

}  // namespace
