#include "endpoint/command_line.h"

#include "os/processes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // Any program that splits its command line by the system's rules reads the same.
    const std::vector<std::wstring> argv = platform::SystemArguments(c.line);
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[1], c.workDir);
    EXPECT_EQ(argv[2], std::to_wstring(c.arg1));
    EXPECT_EQ(argv[3], std::to_wstring(c.arg2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceCommandLineTest,
    ::testing::Values(
        LineCase{L"\"D:\\sdk\\Davrel.exe\" \"C:\\data\" 1 2", true, L"C:\\data", 1, 2},
        LineCase{L"Davrel.exe \"C:\\data\" -5 -2147483648", true, L"C:\\data", -5, INT32_MIN},
        // Before a quote, two backslashes are one and the quote closes the directory; one
        // backslash escapes the quote, which leaves this directory unterminated.
        LineCase{L"Davrel.exe \"C:\\data\\\\\" 0 0", true, L"C:\\data\\", 0, 0},
        LineCase{L"Davrel.exe \"C:\\\\\\\\\" 0 0", true, L"C:\\\\", 0, 0},
        LineCase{L"Davrel.exe \"C:\\data\\\" 0 0", false, L"", 0, 0},
        LineCase{L"Davrel.exe \"C:\\a\\\\\\\"b\" 1 2", true, L"C:\\a\\\"b", 1, 2},
        // Backslashes before anything else are themselves.
        LineCase{L"Davrel.exe \"\\\\server\\share\\\\\" 1 2", true,
                 L"\\\\server\\share\\", 1, 2},
        LineCase{L"Davrel.exe \"C:\\a\\\\b\\\\\\ c\" 1 2", true,
                 L"C:\\a\\\\b\\\\\\ c", 1, 2},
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
