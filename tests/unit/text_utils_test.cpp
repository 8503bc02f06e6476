#include "endpoint/command_line.h"
#include "os/modules.h"
#include "os/processes.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct TextCase
{
    const wchar_t* input;
    const wchar_t* expected;
};

class AddPathSeparatorTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(AddPathSeparatorTest, AppendsOneBackslashUnlessPresent)
{
    EXPECT_EQ(AddPathSeparator(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, AddPathSeparatorTest,
                         ::testing::Values(TextCase{L"", L""}, TextCase{L"C:\\data", L"C:\\data\\"},
                                           TextCase{L"C:\\data\\", L"C:\\data\\"},
                                           TextCase{L"C:/data/", L"C:/data/"},
                                           TextCase{L"C:", L"C:\\"}));

class RemovePathSeparatorTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(RemovePathSeparatorTest, RemovesOnlyTheLastSeparator)
{
    EXPECT_EQ(RemovePathSeparator(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, RemovePathSeparatorTest,
                         ::testing::Values(TextCase{L"", L""}, TextCase{L"C:\\data", L"C:\\data"},
                                           TextCase{L"C:\\data\\\\", L"C:\\data\\"},
                                           TextCase{L"C:\\", L"C:"},
                                           TextCase{L"C:/data/", L"C:/data"}));

class MakeObjectNameTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(MakeObjectNameTest, ReplacesColonsAndSeparators)
{
    EXPECT_EQ(MakeObjectName(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, MakeObjectNameTest,
                         ::testing::Values(TextCase{L"", L""}, TextCase{L"C:\\data\\", L"C__data_"},
                                           TextCase{L"C:/data/", L"C__data_"},
                                           TextCase{L"\\\\server\\share\\", L"__server_share_"},
                                           TextCase{L"C:\\my data\\", L"C__my data_"},
                                           TextCase{L"D:\\a.b\\..\\c\\", L"D__a.b_.._c_"}));

class GetDirectoryPartTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(GetDirectoryPartTest, KeepsUpToTheLastBackslash)
{
    EXPECT_EQ(GetDirectoryPart(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, GetDirectoryPartTest,
                         ::testing::Values(TextCase{L"", L""},
                                           TextCase{L"D:\\sdk\\KelSys.dll", L"D:\\sdk\\"},
                                           TextCase{L"C:/sdk/KelSys.dll", L""},
                                           TextCase{L"KelSys.dll", L""},
                                           TextCase{L"D:\\sdk\\", L"D:\\sdk\\"}));

TEST(IntToWString, SignedDecimalWithoutGrouping)
{
    EXPECT_EQ(IntToWString(0), L"0");
    EXPECT_EQ(IntToWString(-5), L"-5");
    EXPECT_EQ(IntToWString(2147483647), L"2147483647");
    EXPECT_EQ(IntToWString(INT_MIN), L"-2147483648");
}

struct ParametersCase
{
    const char* name;
    const wchar_t* workDir;  // as the client writes it
    int32_t arg1;
    int32_t arg2;
    const wchar_t* expected;
};

class ServiceParametersTest : public ::testing::TestWithParam<ParametersCase> {};
TEST_P(ServiceParametersTest, TheSystemReadsBackTheDirectoryAndTheNumbers)
{
    const ParametersCase& c = GetParam();
    // As the proxy names the directory for the service: one trailing separator less.
    const std::wstring serviceDir = RemovePathSeparator(AddPathSeparator(c.workDir));
    const std::wstring params = ServiceParameters(serviceDir, c.arg1, c.arg2);
    EXPECT_EQ(params, c.expected);

    const std::wstring line = L"\"D:\\sdk\\Davrel.exe\" " + params;
    const std::vector<std::wstring> argv = platform::SystemArguments(line);
    ASSERT_EQ(argv.size(), 4u) << testing::PrintToString(line);
    EXPECT_EQ(argv[1], serviceDir);
    EXPECT_EQ(argv[2], std::to_wstring(c.arg1));
    EXPECT_EQ(argv[3], std::to_wstring(c.arg2));
    // And the simulator reads it as the system does.
    const ServiceArguments received = ParseServiceCommandLine(line);
    ASSERT_TRUE(received.ok) << testing::PrintToString(received.error);
    EXPECT_EQ(received.workDir, serviceDir);
    EXPECT_EQ(received.arg1, c.arg1);
    EXPECT_EQ(received.arg2, c.arg2);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceParametersTest,
    ::testing::Values(
        ParametersCase{"PlainDirectory", L"C:\\data", 1, 0, L"\"C:\\data\" 1 0"},
        ParametersCase{"TrailingSeparatorRemoved", L"C:\\data\\", 1, 0, L"\"C:\\data\" 1 0"},
        ParametersCase{"KeptBackslashDoubled", L"C:\\data\\\\", 7, 8,
                       L"\"C:\\data\\\\\" 7 8"},
        ParametersCase{"TwoKeptBackslashesDoubled", L"C:\\data\\\\\\", 7, 8,
                       L"\"C:\\data\\\\\\\\\" 7 8"},
        ParametersCase{"DriveRoot", L"C:\\", 1, 0, L"\"C:\" 1 0"},
        ParametersCase{"DriveRootTwoSeparators", L"C:\\\\", 1, 0, L"\"C:\\\\\" 1 0"},
        ParametersCase{"ShareRootInnerBackslashesStay", L"\\\\server\\share\\\\", 0, 0,
                       L"\"\\\\server\\share\\\\\" 0 0"},
        ParametersCase{"ForwardSlashNotEscaped", L"C:/my data//", 3, 4, L"\"C:/my data/\" 3 4"},
        ParametersCase{"NegativeNumbers", L"C:\\data", -1, INT_MIN,
                       L"\"C:\\data\" -1 -2147483648"},
        ParametersCase{"LargestNumber", L"C:\\data", INT_MAX, 0, L"\"C:\\data\" 2147483647 0"},
        ParametersCase{"EmptyDirectory", L"", 5, -6, L"\"\" 5 -6"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiToWide, NullAndPlainText)
{
    EXPECT_EQ(AnsiToWide(nullptr), L"");
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(AnsiToWide("C:\\data"), L"C:\\data");
}

TEST(GetModuleDirectory, ModuleNotLoadedGivesTheExecutablesDirectory)
{
    const std::wstring exe = GetModuleFilePath(L"NoSuchModule.dll");
    ASSERT_FALSE(exe.empty());
    EXPECT_NE(exe.find(L"unit_tests.exe"), std::wstring::npos);
    EXPECT_EQ(GetModuleDirectory(L"NoSuchModule.dll"), GetDirectoryPart(exe));
    EXPECT_EQ(GetModuleDirectory(L"NoSuchModule.dll").back(), L'\\');
}

TEST(GetModuleDirectory, AModulePathLongerThan260CharactersComesBackWhole)
{
    std::wstring dir = testing_support::FreshWorkDirForTest();
    while (dir.size() < 300)
        dir += L"a-folder-name-to-make-the-path-long\\";
    std::filesystem::create_directories(dir);
    const std::wstring module = dir + L"LongPathModule.dll";
    std::error_code ignored;
    std::filesystem::remove(module, ignored);  // left by an earlier run
    std::filesystem::copy_file(testing_support::BuildDir() + L"sdk\\KelSys.dll", module);
    ASSERT_TRUE(platform::LoadModuleFile(module));
    EXPECT_EQ(GetModuleFilePath(L"LongPathModule.dll"), module);
    EXPECT_EQ(GetModuleDirectory(L"LongPathModule.dll"), dir);
}

TEST(ElapsedBetween, UnsignedDifferenceAcrossTheWrap)
{
    EXPECT_EQ(ElapsedBetween(4294967290u, 10u), 16u);
    EXPECT_EQ(ElapsedBetween(100u, 250u), 150u);
    EXPECT_EQ(ElapsedBetween(7u, 7u), 0u);
    // A start "in the future" reads as nearly 49.7 days, never as a negative time.
    EXPECT_EQ(ElapsedBetween(11u, 10u), 0xFFFFFFFFu);
}

}  // namespace
