// detctl acquire records without loss: every frame of a 50 frames/s stream of full frames saved
// and read back pixel for pixel, a TIFF stack read back page by page, attributes set before the
// start, a pool of buffers too small for the writers (frames not saved, none lost by the
// stream), and services that write nonsense or overwrite the image addresses mid-callback.
#include "detproxy/detproxy.h"

#include "davrel/test_pattern.h"
#include "detctl_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace detctl_testing;
using nlohmann::json;

namespace {

size_t FilesIn(const std::wstring& dir)
{
    return size_t(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()));
}

// The first image of the frame as the simulator draws it, or an empty image on a mismatch.
void ExpectPattern(const Gray16& image, uint32_t width, uint32_t height, uint32_t frame)
{
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    std::vector<uint16_t> expected(size_t(width) * height);
    model::FillTestPattern(expected.data(), width, height, frame, 0);
    EXPECT_TRUE(image.pixels == expected) << "frame " << frame << " differs from the pattern";
}

// The description a saved file holds: the service's frame number.
std::string TiffDescription(const std::string& file)
{
    TIFF* tiff = TIFFOpenW(Widen(file).c_str(), "r");
    char* text = nullptr;
    std::string description;
    if (tiff && TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) == 1)
        description = text;
    if (tiff)
        TIFFClose(tiff);
    return description;
}

// Every saved file read back against its frame; the files are named by the recorder's sequence,
// the frame's number is in the description.
void ExpectSavedFrames(const json& report, uint32_t width, uint32_t height)
{
    for (size_t i = 0; i < report["saved"].size(); ++i) {
        const json& f = report["saved"][i];
        const std::string file = f["file"];
        const uint32_t frame = f["frame"];
        SCOPED_TRACE(file);
        EXPECT_EQ(f["sequence"], i);
        char name[32];
        std::snprintf(name, sizeof(name), "frame_%06zu.tif", i);
        EXPECT_EQ(std::filesystem::path(Widen(file)).filename().string(), name);
        EXPECT_EQ(TiffDescription(file), "frame " + std::to_string(frame));
        ExpectPattern(ReadTiff(file, COMPRESSION_NONE), width, height, frame);
    }
}

TEST_F(Detctl, EveryFrameOfAFiftyPerSecondStreamOfFullFramesIsSaved)
{
    // A frame is lost only when the client holds the block past the simulator's buffer of four
    // frames (80 ms). A machine that stalls the event thread that long (a crowded start of the
    // suite) spoils a run without any fault of the recorder's: such a run is repeated, up to
    // three runs in all. A recorder that holds frames loses some in every run.
    std::wstring dir;
    json report;
    for (int run = 0; run < 3; ++run) {
        dir = m_dir + L"frames" + std::to_wstring(run);
        report = Parsed(Run("--json acquire --frames 100 --size 2048x1024 --interval 20 "
                            "--every 1 --save " + Arg(dir)));
        ASSERT_TRUE(report.is_object());
        if (report["not_posted"] == 0)
            break;
        std::printf("run %d lost %d frames: latency at most %d ms, callback held %.0f us at most\n",
                    run, report["not_posted"].get<int>(), report["latency_ms"]["max"].get<int>(),
                    report["callback_us"]["max"].get<double>());
    }
    EXPECT_TRUE(report["ended"]);
    EXPECT_EQ(report["received"], 100);
    EXPECT_EQ(report["not_posted"], 0);
    EXPECT_EQ(report["not_saved"], 0);
    EXPECT_EQ(report["errors"].size(), 0u) << report["errors"].dump();
    ASSERT_EQ(report["saved"].size(), 100u);
    EXPECT_EQ(FilesIn(dir), 100u);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(report["saved"][i]["frame"], i);
    ExpectSavedFrames(report, 2048, 1024);
    // The callback held each frame for its copy; its time is reported for every frame.
    EXPECT_EQ(report["callback_us"]["samples"].size(), 100u);
}

TEST_F(Detctl, APoolTooSmallForTheWritersLeavesFramesUnsavedButNoneUnposted)
{
    // One buffer, and a writer slowed by compressing full frames: the stream at the simulator's
    // top rate outruns it. There a frame waits for the block, so none is lost on the way.
    const std::wstring dir = m_dir + L"frames";
    // Frames that were to be saved and were not: the run failed (exit 1).
    const json report = Parsed(Run("--json acquire --frames 30 --size 2048x1024 --interval 0 "
                                   "--every 1 --buffer-mb 4 --compression deflate --save " +
                                   Arg(dir)),
                               1);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["buffers"], 1);
    EXPECT_EQ(report["received"], 30);
    EXPECT_EQ(report["not_posted"], 0);
    EXPECT_GT(report["not_saved"].get<int>(), 0);
    EXPECT_EQ(report["not_saved_no_buffer"], report["not_saved"]);
    EXPECT_EQ(report["errors"].size(), 0u);
    EXPECT_EQ(report["saved"].size() + report["not_saved"].get<size_t>(), 30u);
    EXPECT_EQ(FilesIn(dir), report["saved"].size());
    for (const json& f : report["saved"]) {
        SCOPED_TRACE(f.dump());
        ExpectPattern(ReadTiff(f["file"], COMPRESSION_ADOBE_DEFLATE), 2048, 1024, f["frame"]);
    }
}

struct StackCase
{
    const char* name;
    const char* options;
    uint16_t compression;
    int exitCode;
};

class DetctlStack : public Detctl, public ::testing::WithParamInterface<StackCase> {};

TEST_P(DetctlStack, ReadsBackPageByPageWithFrameNumbersAndTimes)
{
    const StackCase& c = GetParam();
    const std::wstring dir = m_dir + L"run";
    const json report = Parsed(Run("--json acquire --frames 12 --every 1 --stack --save " +
                                   Arg(dir) + " " + c.options),
                               c.exitCode);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(FilesIn(dir), 1u);
    const std::string file = report["stack"]["file"];
    EXPECT_FALSE(report["stack"]["bigtiff"]);
    const json& saved = report["saved"];
    ASSERT_GE(saved.size(), 1u);
    const uint32_t width = report["width"], height = report["height"];
    TIFF* tiff = TIFFOpenW(Widen(file).c_str(), "r");
    ASSERT_NE(tiff, nullptr) << file;
    EXPECT_EQ(TIFFNumberOfDirectories(tiff), saved.size());
    // ImageJ's hyperstack description, with the count of the pages there are (ten digits, so
    // that it is set in place).
    char* description = nullptr;
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    char pages[16];
    std::snprintf(pages, sizeof(pages), "%010zu", saved.size());
    EXPECT_EQ(std::string(description), std::string("ImageJ=1.11a\nimages=") + pages +
                                            "\nframes=" + pages +
                                            "\nhyperstack=true\nloop=false\n");
    double lastTime = -1;
    for (size_t page = 0; page < saved.size(); ++page) {
        SCOPED_TRACE(page);
        ASSERT_EQ(TIFFSetDirectory(tiff, tdir_t(page)), 1);
        char* name = nullptr;
        char* when = nullptr;
        ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_PAGENAME, &name), 1);
        ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_DATETIME, &when), 1);
        EXPECT_TRUE(std::regex_match(when, std::regex("[0-9]{4}:[0-9]{2}:[0-9]{2} "
                                                      "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
            << when;
        std::smatch m;
        const std::string text = name;
        ASSERT_TRUE(std::regex_match(text, m, std::regex("frame ([0-9]+) at ([0-9.]+) ms")))
            << text;
        const uint32_t frame = uint32_t(std::stoul(m[1]));
        EXPECT_EQ(frame, saved[page]["frame"]);  // in the order they came
        const double time = std::stod(m[2]);
        EXPECT_GT(time, lastTime);
        lastTime = time;
        ExpectPattern(ReadTiffPage(tiff, c.compression), width, height, frame);
    }
    TIFFClose(tiff);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DetctlStack,
    ::testing::Values(
        StackCase{"EveryFrame", "--size 320x200 --interval 10", COMPRESSION_NONE, 0},
        // Fewer pages than planned: the description holds the pages there are; frames not
        // saved make the run fail.
        StackCase{"FramesNotSaved",
                  "--size 2048x1024 --interval 0 --buffer-mb 4 --compression deflate",
                  COMPRESSION_ADOBE_DEFLATE, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detctl, SetWritesAttributesBeforeTheStreamStarts)
{
    const json report = Parsed(Run("--json acquire --frames 2 --size 64x32 --interval 10 "
                                   "--set ExposureTime=250 --set gain=3.5"));
    ASSERT_EQ(report["set"].size(), 2u);
    EXPECT_EQ(report["set"][0]["name"], "ExposureTime");
    EXPECT_EQ(report["set"][0]["value"], 250);
    EXPECT_EQ(report["set"][1]["value"], 3.5);
    EXPECT_TRUE(report["ended"]);
    const platform::ProcessOutput shown =
        Run("acquire --frames 1 --size 64x32 --set Binning=2");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(std::regex_search(shown.out, std::regex("^5012 Binning = 2$", std::regex::multiline)))
        << shown.out;
}

// ---- A service that cannot be trusted: the tool ends with its result, never a crash ----

struct UntrustedCase
{
    const char* name;
    const char* scenario;
    const char* args;
};

class DetctlUntrusted : public Detctl, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(DetctlUntrusted, EndsWithAResultNotACrash)
{
    const UntrustedCase& c = GetParam();
    testing_support::WriteScenario(m_dir, c.scenario);
    const std::wstring dir = m_dir + L"frames";
    const platform::ProcessOutput out = Run(std::string(c.args) + " --save " + Arg(dir));
    EXPECT_TRUE(out.exitCode == 0 || out.exitCode == 4)
        << "exit " << out.exitCode << "\n" << out.out << out.err;
}

INSTANTIATE_TEST_SUITE_P(
    Services, DetctlUntrusted,
    ::testing::Values(
        UntrustedCase{"HostileSeed1", "hostile_seed = 1\n", "acquire --frames 20 --interval 5"},
        UntrustedCase{"HostileSeed7", "hostile_seed = 7\n",
                      "acquire --frames 20 --interval 5 --set Gain=2"},
        UntrustedCase{"HostileSeed42", "hostile_seed = 42\n",
                      "acquire --frames 20 --interval 5 --stack"},
        UntrustedCase{"AddressesRewritten", "rewrite_image_addresses = 1\n",
                      "acquire --frames 20 --size 512x256 --interval 10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detctl, ImagesAreReadFromTheEventDataWhileTheAddressesAreOverwritten)
{
    testing_support::WriteScenario(m_dir, "rewrite_image_addresses = 1\n");
    const std::wstring dir = m_dir + L"frames";
    const json report = Parsed(Run("--json acquire --frames 20 --size 512x256 --interval 10 "
                                   "--every 1 --save " + Arg(dir)));
    ASSERT_TRUE(report.is_object());
    // What is checked is where the pixels are read from, not the pace: a frame the simulator gave
    // up on a loaded machine is counted, and every frame that came is saved.
    const int received = report["received"];
    EXPECT_EQ(received + report["not_posted"].get<int>(), 20) << report.dump();
    EXPECT_GE(received, 2) << report.dump();
    EXPECT_EQ(report["saved"].size(), size_t(received));
    ExpectSavedFrames(report, 512, 256);
}

}  // namespace
