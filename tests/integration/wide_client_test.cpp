// What only a 64-bit client has: where its proxy finds the service, and room for many regions,
// mapped where no 32-bit address reaches.
#include "detproxy/detproxy.h"

#include "davrel/acquisition.h"
#include "davrel/ids.h"
#include "davrel/image_event.h"
#include "davrel/test_pattern.h"
#include "log_lines.h"
#include "os/address_space.h"
#include "os/processes.h"
#include "test_support.h"

#include "platform/file.h"
#include "protocol/shared_region.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

static_assert(sizeof(void*) == 8, "the tests of a 64-bit client");

// ---- Where the service is looked for: beside the library, then beside the executable ----

enum class Beside
{
    Nothing,
    TheService,
    NoProgram  // a file of that name that does not start: found, its launch fails at once
};

struct LocationCase
{
    const char* name;
    Beside library;
    Beside executable;
    int exitCode;  // library_probe's: 0 connected, 1 no proxy
};

class ServiceLocation : public ::testing::TestWithParam<LocationCase> {};

void Place(Beside what, const std::filesystem::path& folder)
{
    const std::filesystem::path service = folder / L"Davrel.exe";
    if (what == Beside::TheService)
        std::filesystem::copy_file(platform::FileSystemPath(BuildDir() + L"bin\\Davrel.exe"),
                                   service);
    else if (what == Beside::NoProgram)
        std::ofstream{service} << "not a program\n";
}

TEST_P(ServiceLocation, TheLibrarysFolderComesFirstThenTheExecutables)
{
    const LocationCase& c = GetParam();
    const std::wstring dir = FreshWorkDirForTest();
    // The probe in one folder, the DLL it loads in another, the service where the case says.
    const std::filesystem::path root = platform::FileSystemPath(dir);
    const std::filesystem::path exe = root / L"exe", lib = root / L"lib";
    std::filesystem::create_directories(exe);
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(platform::FileSystemPath(BuildDir() + L"bin\\library_probe.exe"),
                               exe / L"library_probe.exe");
    std::filesystem::copy_file(platform::FileSystemPath(BuildDir() + L"bin\\DetProxy.dll"),
                               lib / L"DetProxy.dll");
    Place(c.library, lib);
    Place(c.executable, exe);

    const std::wstring work = dir + L"work";
    std::filesystem::create_directories(platform::FileSystemPath(work));
    const std::wstring marker = dir + L"probe.connected";
    const int code = platform::RunProcess(
        dir + L"exe\\library_probe.exe", L"connect \"" + dir + L"lib\" \"" + work + L"\" \"" +
                                               marker + L"\" \"" + dir + L"lib\\DetProxy.dll\"");
    EXPECT_EQ(code, c.exitCode);
    const Lines log = LogMessages(ProxyLog(work + L"\\"));
    EXPECT_EQ(std::filesystem::exists(platform::FileSystemPath(marker)), c.exitCode == 0);
    if (c.exitCode == 0) {
        EXPECT_TRUE(ContainsText(log, "End destroyed"));
    } else {
        EXPECT_TRUE(ContainsText(log, "ShellExecute failed, shell err = ")) << Narrow(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceLocation,
    ::testing::Values(
        LocationCase{"BesideTheLibraryAlone", Beside::TheService, Beside::Nothing, 0},
        LocationCase{"BesideTheExecutableAlone", Beside::Nothing, Beside::TheService, 0},
        // Were the executable's folder looked at first, its file would fail the start-up.
        LocationCase{"BesideBothTheLibrarysWins", Beside::TheService, Beside::NoProgram, 0},
        LocationCase{"TheLibrarysFolderIsNotSkippedForTheExecutables", Beside::NoProgram,
                     Beside::TheService, 1},
        LocationCase{"Nowhere", Beside::Nothing, Beside::Nothing, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Eight connections at once, every region above the 4 GB line ----

constexpr int kProxies = 8;
constexpr int32_t kFrames = 12, kDim1 = 512, kDim2 = 256;
constexpr uint64_t kFourGb = uint64_t(1) << 32;

struct Stream
{
    int32_t images = 0;
    int32_t ended = -1;    // frames posted, from the end event
    int32_t faults = 0;    // frames whose pixels or address words were wrong
    bool highData = true;  // every event's data lay above 4 GB
};

struct Streams
{
    std::mutex lock;
    std::map<const uint8_t*, Stream> byRegion;  // by the region's base in this process
};
Streams g_streams;

void DETPROXY_CDECL CountingCallback(int32_t nValue1, int32_t nEventCode, int32_t, void* pEventInfo,
                                     int32_t, int32_t, int32_t nDataLen, void* pEventData)
{
    const auto* base = static_cast<const uint8_t*>(pEventInfo) - offsetof(SharedRegion, event.eventInfo);
    std::lock_guard<std::mutex> guard(g_streams.lock);
    Stream& s = g_streams.byRegion[base];
    if (nEventCode == model::EVENT_ACQUISITION_ENDED) {
        s.ended = nValue1;
        return;
    }
    const auto* data = static_cast<const uint8_t*>(pEventData);
    ++s.images;
    ImageHeader h;
    if (nEventCode != EVENT_IMAGE || !data ||
        nDataLen != int32_t(model::ImageEventBytes(kDim1, kDim2))) {
        ++s.faults;
        return;
    }
    std::memcpy(&h, data, sizeof(h));
    s.highData = s.highData && reinterpret_cast<uintptr_t>(data) >= kFourGb;
    const uint16_t* image1 = DetectorImage1(&h, pEventData, nDataLen);
    const uint16_t* image2 = DetectorImage2(&h, pEventData, nDataLen);
    if (!image1 || !image2) {
        ++s.faults;
        return;
    }
    // The address words carry the low 32 bits of the images' addresses.
    const bool words = h.pImage1 == uint32_t(reinterpret_cast<uintptr_t>(image1)) &&
                       h.pImage2 == uint32_t(reinterpret_cast<uintptr_t>(image2));
    const bool pixels =
        model::FindTestPatternMismatch(image1, kDim1, kDim2, uint32_t(nValue1), 0) == -1 &&
        model::FindTestPatternMismatch(image2, kDim1, kDim2, uint32_t(nValue1), 1) == -1;
    s.faults += !(words && pixels && h.nDim1 == kDim1 && h.nDim2 == kDim2);
}

TEST(WideClient, EightProxiesAtOnceMappedAbove4GbEachStreamAnAcquisition)
{
    // Nothing mapped from here on lies below 4 GB: a pointer cut to 32 bits would fault.
    platform::ReserveAddressSpaceBelow(kFourGb);
    std::vector<IDetector*> proxies;
    for (int i = 0; i < kProxies; ++i) {
        const std::wstring dir = FreshWorkDirForTest("_" + std::to_string(i));
        IDetector* d = CreateDetectorObj(Narrow(dir).c_str(), CountingCallback, 0, 0);
        ASSERT_NE(d, nullptr) << i << ": " << Narrow(dir);
        proxies.push_back(d);
    }
    CmdParam start[4];
    model::WriteAcquisitionParams({kFrames, kDim1, kDim2, 20}, start);
    for (IDetector* d : proxies)
        EXPECT_EQ(d->Invoke(model::CMD_START_ACQUISITION, start, 4), ERR_OK);
    const bool ended = WaitUntil(
        [] {
            std::lock_guard<std::mutex> guard(g_streams.lock);
            int n = 0;
            for (const auto& [base, s] : g_streams.byRegion)
                n += s.ended >= 0;
            return n == kProxies;
        },
        60000);
    for (IDetector* d : proxies)
        DestroyDetectorObj(d);
    EXPECT_TRUE(ended);

    std::lock_guard<std::mutex> guard(g_streams.lock);
    ASSERT_EQ(g_streams.byRegion.size(), size_t(kProxies)) << "one region per proxy";
    for (const auto& [base, s] : g_streams.byRegion) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(base));
        EXPECT_GE(reinterpret_cast<uintptr_t>(base), kFourGb);
        EXPECT_TRUE(s.highData);
        EXPECT_EQ(s.faults, 0);
        EXPECT_GT(s.images, 0);
        EXPECT_EQ(s.images, s.ended) << "every frame posted reached the callback";
    }
}

}  // namespace
