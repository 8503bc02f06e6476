// What the detctl tests share: detctl.exe run as a process of its own under Wine with the
// build's SDK folder and the test's work directory, and readers of the files it saves (TIFF by
// libtiff, PNG by our own reader on zlib), whose failed checks are test failures.
#ifndef DETPROXY_TESTS_DETCTL_FIXTURE_H
#define DETPROXY_TESTS_DETCTL_FIXTURE_H

#include "test_support.h"

#include "os/processes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct tiff;
typedef struct tiff TIFF;

namespace detctl_testing {

using testing_support::BuildDir;
using testing_support::FreshWorkDirForTest;
using testing_support::Narrow;
using testing_support::Widen;

// A path as one argument of a command line: backslashes before the closing quote doubled.
inline std::string Arg(const std::wstring& path)
{
    size_t trailing = 0;
    while (trailing < path.size() && path[path.size() - 1 - trailing] == L'\\')
        ++trailing;
    std::string arg = "\"";
    arg += Narrow(path);
    arg.append(trailing, '\\');
    return arg += '"';
}

// Runs detctl.exe of the build with the SDK folder chosen and the test's work directory.
class Detctl : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = FreshWorkDirForTest(); }

    platform::ProcessOutput Run(const std::string& args, const std::wstring& sdk = L"sdk") const
    {
        const std::string line =
            "--sdk " + Arg(BuildDir() + sdk) + " --work-dir " + Arg(m_dir) + " " + args;
        return platform::RunProcessWithOutput(BuildDir() + L"bin\\detctl.exe", Widen(line));
    }

    // Standard output as JSON, after a run that ended with that code.
    static nlohmann::json Parsed(const platform::ProcessOutput& out, int exitCode = 0)
    {
        EXPECT_EQ(out.exitCode, exitCode) << out.err;
        return nlohmann::json::parse(out.out, nullptr, false);
    }

    std::wstring m_dir;
};

struct Gray16
{
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;
};

std::vector<uint8_t> FileBytes(const std::string& path);
// A 16-bit grayscale PNG: every chunk's CRC checked, IDAT inflated, each row unfiltered.
Gray16 ReadPng(const std::string& path);
// The first page of a 16-bit grayscale TIFF stored with that compression; the current page of
// an open one.
Gray16 ReadTiff(const std::string& path, uint16_t compression);
Gray16 ReadTiffPage(TIFF* tiff, uint16_t compression);

}  // namespace detctl_testing

#endif
