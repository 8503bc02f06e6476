// What the rest of the code takes from the platform layer on every system: text conversions
// that keep every character, critical sections that their holder may enter again, and a named
// region that goes with its last holder, also with one that was killed.
#include "platform/file.h"
#include "platform/process.h"
#include "platform/region.h"
#include "os/processes.h"
#include "platform/time_text.h"
#include "threading/section_lock.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

using namespace testing_support;

namespace {

struct TextCase
{
    const char* name;
    const wchar_t* wide;
    const char* utf8;
};

class Utf8RoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8RoundTrip, ConvertsBothWaysCharacterForCharacter)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(platform::WideToUtf8(c.wide), c.utf8);
    EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8RoundTrip,
    ::testing::Values(TextCase{"Empty", L"", ""}, TextCase{"Ascii", L"C:\\data 1", "C:\\data 1"},
                      TextCase{"TwoBytes", L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
                      TextCase{"ThreeBytes", L"\u20ac\u4e2d", "\xE2\x82\xAC\xE4\xB8\xAD"},
                      // A surrogate pair where wchar_t has 16 bits, one character where 32.
                      TextCase{"FourBytes", L"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Text, WhatIsNoCharacterBecomesTheReplacementCharacter)
{
    EXPECT_EQ(platform::Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");   // never a UTF-8 byte
    EXPECT_EQ(platform::Utf8ToWide("a\x80" "b"), L"a\uFFFDb");   // a continuation alone
    // A lone surrogate, half of a pair that is not there.
    EXPECT_EQ(platform::WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(platform::AnsiToWide(nullptr), L"");
}

TEST(CriticalSection, TheHoldingThreadMayEnterAgain)
{
    CSectionLock lock;
    std::atomic<bool> reentered{false};
    std::atomic<bool> otherEntered{false};
    std::thread holder([&] {
        CSectionGuard outer(lock);
        CSectionGuard inner(lock);  // a lock that is not recursive stops here for good
        reentered = true;
    });
    if (!WaitUntil([&] { return reentered.load(); }, 5000)) {
        holder.detach();
        FAIL() << "the second entry never returned";
    }
    holder.join();
    // Left as often as entered: free for another thread.
    std::thread other([&] {
        CSectionGuard guard(lock);
        otherEntered = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return otherEntered.load(); }, 5000));
    other.join();
}

TEST(NamedRegion, ALastHolderThatIsKilledTakesTheNameWithIt)
{
    const std::wstring dir = FreshWorkDirForTest();
    const std::wstring name =
        L"DetProxyKilledHolder_" + std::to_wstring(platform::CurrentProcessId());
    const std::wstring marker = dir + L"holding";
    platform::ChildProcess holder = platform::ChildProcess::Start(
        BuildDir() + L"bin\\region_holder.exe", name + L" \"" + marker + L"\"");
    const auto holding = [&] { return std::filesystem::exists(platform::FileSystemPath(marker)); };
    ASSERT_TRUE(WaitUntil([&] { return holding() || !holder.Running(); }, 30000, 20));
    ASSERT_TRUE(holder.Running()) << "the holder could not create the region";

    {
        platform::MappedRegion<int32_t> view(platform::OpenNamedRegion(name));
        ASSERT_TRUE(view.Map());
        EXPECT_EQ(*view, 7);
        EXPECT_TRUE(platform::CreateNamedRegion(name, 4096).alreadyExists);
    }
    ASSERT_TRUE(holder.Kill());

    EXPECT_EQ(platform::OpenNamedRegion(name), nullptr);
    platform::CreateRegionResult again = platform::CreateNamedRegion(name, 4096);
    ASSERT_NE(again.handle.Get(), nullptr);
    EXPECT_FALSE(again.alreadyExists);
    platform::MappedRegion<int32_t> fresh(again.handle.Release());
    ASSERT_TRUE(fresh.Map());
    EXPECT_EQ(*fresh, 0) << "the new region holds what the killed holder wrote";
}

}  // namespace
