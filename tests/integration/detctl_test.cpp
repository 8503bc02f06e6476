// detctl end to end: the tool run as its own process under Wine against the real simulator,
// its output captured and its --json read back, its saved frames read pixel for pixel (TIFF by
// libtiff, PNG by the reader below with zlib), and the inspector on a live connection.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/test_pattern.h"
#include "detector/detector_model.h"
#include "test_support.h"

#include "os/processes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;
using nlohmann::json;

namespace {

// A path as one argument of a command line: backslashes before the closing quote doubled.
std::string Arg(const std::wstring& path)
{
    size_t trailing = 0;
    while (trailing < path.size() && path[path.size() - 1 - trailing] == L'\\')
        ++trailing;
    std::string arg = "\"";
    arg += Narrow(path);
    arg.append(trailing, '\\');
    return arg += '"';
}

std::wstring Without(const std::wstring& dir)  // the trailing separator
{
    return dir.substr(0, dir.size() - 1);
}

std::wstring WithSlashes(std::wstring dir)
{
    std::replace(dir.begin(), dir.end(), L'\\', L'/');
    return dir;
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

    // Standard output as JSON, after a successful run.
    static json Parsed(const platform::ProcessOutput& out)
    {
        EXPECT_EQ(out.exitCode, 0) << out.err;
        return json::parse(out.out, nullptr, false);
    }

    std::wstring m_dir;
};

// ---- Listings, read back from --json and held against the simulator's own tables ----

TEST_F(Detctl, AttrsListsEveryAttributeWithItsValue)
{
    const json list = Parsed(Run("--json attrs"));
    const auto& table = model::Attributes();
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const model::SimulatedAttribute& a = table[i];
        const json& j = list[i];
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(j["id"], a.id);
        EXPECT_EQ(j["name"], Narrow(a.name));
        EXPECT_EQ(j["access"], a.access == model::kReadWrite ? "read-write" : "read-only");
        EXPECT_EQ(j["unit"], Narrow(a.unit));
        EXPECT_EQ(j["description"], Narrow(a.description));
        switch (a.type) {
        case model::kInteger: EXPECT_EQ(j["value"], a.initial.integer); break;
        case model::kReal: EXPECT_EQ(j["value"], a.initial.real); break;
        case model::kText: EXPECT_EQ(j["value"], Narrow(a.initial.text)); break;
        }
    }
}

TEST_F(Detctl, DescribeGivesTypesRangesAndParameters)
{
    const json list = Parsed(Run("--json describe ExposureTime gain 4001"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], json::parse(R"({"kind": "attribute", "id": 5010, "name": "ExposureTime",
        "type": "integer", "access": "read-write", "unit": "ms",
        "description": "Integration time of one frame", "min": 1, "max": 10000})"));
    EXPECT_EQ(list[1]["type"], "real");
    EXPECT_EQ(list[1]["min"], 0);
    EXPECT_EQ(list[1]["max"], 16);
    const model::Command& start = *model::FindCommand(model::CMD_START_ACQUISITION);
    EXPECT_EQ(list[2]["kind"], "command");
    EXPECT_EQ(list[2]["name"], Narrow(start.name));
    ASSERT_EQ(list[2]["parameters"].size(), start.params.size());
    for (size_t k = 0; k < start.params.size(); ++k) {
        EXPECT_EQ(list[2]["parameters"][k]["name"], Narrow(start.params[k].name));
        EXPECT_EQ(list[2]["parameters"][k]["record"], "value");
        EXPECT_EQ(list[2]["parameters"][k]["direction"], "in");
    }
}

TEST_F(Detctl, CommandsListsEveryCommandWithItsParameters)
{
    const json list = Parsed(Run("--json commands"));
    const auto& table = model::Commands();
    ASSERT_EQ(list.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(list[i].dump());
        EXPECT_EQ(list[i]["id"], table[i].id);
        EXPECT_EQ(list[i]["name"], Narrow(table[i].name));
        ASSERT_EQ(list[i]["parameters"].size(), table[i].params.size());
        for (size_t k = 0; k < table[i].params.size(); ++k) {
            const model::Parameter& p = table[i].params[k];
            const json& jp = list[i]["parameters"][k];
            EXPECT_EQ(jp["index"], k);
            EXPECT_EQ(jp["name"], Narrow(p.name));
            EXPECT_EQ(jp["record"], p.recordType == PARAM_BLOB ? "blob" : "value");
            EXPECT_EQ(jp["direction"], p.direction == model::kOut ? "out" : "in");
            EXPECT_EQ(jp["description"], Narrow(p.description));
        }
    }
}

TEST_F(Detctl, GetReadsByNameAndIdAndSetWritesWhatItReadsBack)
{
    const json got = Parsed(Run("--json get exposuretime 5001"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["id"], 5010);
    EXPECT_EQ(got[0]["value"], 100);
    EXPECT_EQ(got[1]["value"], "Simulated flat panel 2048 x 1024");

    const json set = Parsed(Run("--json set ExposureTime=250 Gain=3.5 5012=0x4"));
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0]["value"], 250);
    EXPECT_EQ(set[1]["value"], 3.5);
    EXPECT_EQ(set[2]["value"], 4);
    for (const json& j : set)
        EXPECT_EQ(j["result"], 0);
}

TEST_F(Detctl, InvokePrintsTextRepliesAndSavesBlobs)
{
    const json calibration = Parsed(Run("--json invoke ReadCalibration"));
    const std::vector<uint8_t> text = model::ReplyData(model::CMD_READ_CALIBRATION);
    std::wstring expected;
    for (size_t i = 0; i + 3 < text.size(); i += 2)  // the UTF-16 units before the NUL
        expected.push_back(wchar_t(text[i] | text[i + 1] << 8));
    ASSERT_EQ(calibration["outputs"].size(), 1u);
    EXPECT_EQ(calibration["outputs"][0]["name"], "Summary");
    EXPECT_EQ(calibration["outputs"][0]["text"], Narrow(expected));

    const std::wstring file = m_dir + L"defects.bin";
    const json defects =
        Parsed(Run("--json invoke 3022 MapIndex=0 Format=0 --out " + Arg(file)));
    EXPECT_EQ(defects["result"], 0);
    std::ifstream in{std::filesystem::path(file), std::ios::binary};
    const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    EXPECT_EQ(saved, model::ReplyData(model::CMD_READ_DEFECT_MAP));

    const platform::ProcessOutput shown = Run("invoke ReadDefectMap MapIndex=0 Format=0");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("12 7 513 96 1023 511 1024 512 1999 40 2047 1023"), std::string::npos)
        << shown.out;
}

// ---- What people read ----

struct ShownCase
{
    const char* name;
    const char* args;
    const char* pattern;  // a line of standard output matches it
};

class DetctlShows : public Detctl, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(DetctlShows, TheLineItPrints)
{
    const ShownCase& c = GetParam();
    const platform::ProcessOutput out = Run(c.args);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(std::regex_search(out.out, std::regex(c.pattern, std::regex::multiline)))
        << c.pattern << " in:\n" << out.out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DetctlShows,
    ::testing::Values(
        ShownCase{"AttrsRow", "attrs", "^5010 +ExposureTime +rw +100 +ms +Integration time"},
        ShownCase{"GetLine", "get ExposureTime", "^5010 ExposureTime = 100 ms$"},
        ShownCase{"SetReadBack", "set Binning=2", "^5012 Binning = 2$"},
        ShownCase{"DescribeRange", "describe ExposureTime", "^  range +1 \\.\\. 10000$"},
        ShownCase{"DescribeParameter", "describe ReadDefectMap", "^  2 +Pixels +blob +out"},
        ShownCase{"CommandsRow", "commands", "^2005 +ReadCalibration +Summary +blob +out"},
        ShownCase{"InvokeText", "invoke 2005", "^  Summary: \"Offset and gain calibration: "},
        ShownCase{"AcquireSummary", "acquire --frames 2 --size 64x32 --interval 10",
                  "^frames received +[12] of 2$"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detctl, TimingPrintsEachCallWithItsTime)
{
    const platform::ProcessOutput out = Run("-t get Binning");
    EXPECT_EQ(out.exitCode, 0) << out.err;
    for (const char* call : {"CreateDetectorObj", "GetAttrCount -> 0", "GetAttrInfo\\(5012\\) -> 0",
                             "GetAttr\\(5012\\) -> 0", "DestroyDetectorObj"})
        EXPECT_TRUE(std::regex_search(
            out.err, std::regex(std::string("\\[ *[0-9]+\\.[0-9]+ ms\\] ") + call)))
            << call << " in:\n" << out.err;
}

// ---- Exit codes: 2 bad usage, 3 no connection, 4 a refusal ----

struct ExitCase
{
    const char* name;
    const char* scenario;
    const wchar_t* sdk;
    const char* args;
    int exitCode;
    const char* says;  // on the error stream
};

class DetctlExits : public Detctl, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DetctlExits, WithItsCodeAndItsReason)
{
    const ExitCase& c = GetParam();
    if (*c.scenario)
        WriteScenario(m_dir, c.scenario);
    const platform::ProcessOutput out = Run(c.args, c.sdk);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.out << out.err;
    EXPECT_NE(out.err.find(c.says), std::string::npos) << out.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetctlExits,
    ::testing::Values(
        ExitCase{"NoSubcommand", "", L"sdk", "", 2, "name a command: attrs, get, set"},
        ExitCase{"UnknownSubcommand", "", L"sdk", "frobnicate", 2, "frobnicate"},
        ExitCase{"SdkFolderMissing", "", L"no-such-sdk", "attrs", 2, "no-such-sdk"},
        ExitCase{"CloseMatchOfAName", "", L"sdk", "get Gian", 2, "close matches: Gain"},
        ExitCase{"CloseMatchOfAPrefix", "", L"sdk", "describe Exposure", 2,
                 "close matches: ExposureTime"},
        ExitCase{"NothingClose", "", L"sdk", "get Zebra", 2, "none is close"},
        ExitCase{"IntegerOutOfRange", "", L"sdk", "set ExposureTime=20000", 2,
                 "outside 1 .. 10000"},
        ExitCase{"RealOutOfRange", "", L"sdk", "set Gain=16.5", 2, "outside 0 .. 16"},
        ExitCase{"NotANumber", "", L"sdk", "set Gain=fast", 2, "not a number"},
        ExitCase{"IntegerPastThirtyTwoBits", "", L"sdk", "set Binning=4294967297", 2,
                 "does not fit 32 bits"},
        ExitCase{"NoAssignment", "", L"sdk", "set ExposureTime", 2, "is not NAME=VALUE"},
        ExitCase{"UnlistedIdToWrite", "", L"sdk", "set 5999=1", 2, "lists no attribute 5999"},
        ExitCase{"UnknownCommand", "", L"sdk", "invoke ReadCalibraton", 2,
                 "close matches: ReadCalibration"},
        ExitCase{"UnknownParameter", "", L"sdk", "invoke 3022 MapIdx=0 Format=0", 2,
                 "close matches: MapIndex"},
        ExitCase{"MissingParameter", "", L"sdk", "invoke 3022 Format=0", 2, "needs MapIndex"},
        ExitCase{"OutputGivenAValue", "", L"sdk", "invoke 2005 Summary=1", 2, "is an output"},
        ExitCase{"FramesMissing", "", L"sdk", "acquire", 2, "--frames"},
        ExitCase{"BadSize", "", L"sdk", "acquire --frames 1 --size 10by10", 2, "WIDTHxHEIGHT"},
        ExitCase{"BadFormat", "", L"sdk", "acquire --frames 1 --format jpeg", 2, "jpeg"},
        // The proxy's log line, whole: "... [ALWAYS] [thread] ShellExecute failed, ...".
        ExitCase{"ServiceMissing", "", L"sdk-empty", "attrs", 3, "] ShellExecute failed, shell err"},
        ExitCase{"DriverModuleMissing", "", L"bin", "attrs", 3, "cannot load the driver module"},
        ExitCase{"InspectWithoutConnection", "", L"sdk", "inspect .", 3, "cannot be opened"},
        ExitCase{"ReadOnly", "", L"sdk", "set Temperature=30", 4,
                 "result 102 (the service's: the attribute is read-only)"},
        ExitCase{"UnknownId", "", L"sdk", "get 5999", 4,
                 "result 101 (the service's: unknown attribute)"},
        ExitCase{"CommandRefused", "", L"sdk", "invoke 3022 MapIndex=1 Format=0", 4,
                 "result 104 (the service's: the value is out of range)"},
        ExitCase{"ServicesOwnResult", "SetAttr.result = 150\n", L"sdk", "set ExposureTime=5", 4,
                 "result 150 (the service's own)"},
        ExitCase{"ListingRefused", "GetAttrCount.result = 150\n", L"sdk", "attrs", 4,
                 "GetAttrCount refused: result 150"},
        ExitCase{"AcquisitionRefused", "", L"sdk", "acquire --frames 1 --size 8000x8000", 4,
                 "result 106"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detctl, AWorkDirectoryInUseNamesTheLogLineAndExitsThree)
{
    ASSERT_TRUE(LoadDriverModule());
    IDetector* holder = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
    ASSERT_NE(holder, nullptr);
    const platform::ProcessOutput out = Run("attrs");
    DestroyDetectorObj(holder);
    EXPECT_EQ(out.exitCode, 3);
    EXPECT_NE(out.err.find("instance already exist"), std::string::npos) << out.err;
}

TEST_F(Detctl, RunsFromAnSdkFolderWithNoOptions)
{
    // As installed: the tool beside the DLL, the simulator and the driver module.
    const std::filesystem::path sdk = std::filesystem::path(m_dir) / "bin";
    std::filesystem::create_directories(sdk);
    for (const wchar_t* file : {L"bin\\detctl.exe", L"bin\\DetProxy.dll", L"sdk\\Davrel.exe",
                                L"sdk\\KelSys.dll"})
        std::filesystem::copy_file(BuildDir() + file, sdk / std::filesystem::path(file).filename());
    const platform::ProcessOutput out =
        platform::RunProcessWithOutput((sdk / "detctl.exe").wstring(), L"--json attrs");
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(json::parse(out.out, nullptr, false).size(), model::Attributes().size());
}

// ---- Saved frames, read back ----

struct Gray16
{
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;
};

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in{std::filesystem::path(Widen(path)), std::ios::binary};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A PNG reader for 16-bit grayscale: every chunk's CRC checked, IDAT inflated by zlib, each row
// unfiltered by its own filter type. A failed check is a test failure.
Gray16 ReadPng(const std::string& path)
{
    Gray16 image;
    const std::vector<uint8_t> file = FileBytes(path);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(file.size() > 8 && std::memcmp(file.data(), signature, 8) == 0);
    std::vector<uint8_t> compressed;
    bool ended = false;
    for (size_t at = 8; at + 12 <= file.size() && !ended;) {
        const uint32_t length = BigEndian32(&file[at]);
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "chunk past the end of the file";
            return {};
        }
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const uint8_t* data = &file[at + 8];
        EXPECT_EQ(crc32(0, &file[at + 4], length + 4), BigEndian32(data + length)) << type;
        if (type == "IHDR") {
            image.width = BigEndian32(data);
            image.height = BigEndian32(data + 4);
            EXPECT_EQ(data[8], 16) << "bit depth";
            EXPECT_EQ(data[9], 0) << "grayscale";
            EXPECT_EQ(data[12], 0) << "not interlaced";
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        }
        ended = type == "IEND";
        at += 12 + length;
    }
    EXPECT_TRUE(ended) << "no IEND";
    const size_t rowBytes = 1 + size_t(image.width) * 2;
    std::vector<uint8_t> raw(rowBytes * image.height + 1);
    uLongf rawLength = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawLength, compressed.data(), uLong(compressed.size())), Z_OK);
    EXPECT_EQ(rawLength, rowBytes * image.height);
    std::vector<uint8_t> previous(rowBytes, 0), row(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = &raw[y * rowBytes];
        for (size_t i = 1; i < rowBytes; ++i) {
            const int a = i > 2 ? row[i - 2] : 0, b = previous[i], c = i > 2 ? previous[i - 2] : 0;
            int predicted = 0;
            switch (in[0]) {
            case 0: break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: ADD_FAILURE() << "filter type " << int(in[0]); return {};
            }
            row[i] = uint8_t(in[i] + predicted);
        }
        for (uint32_t x = 0; x < image.width; ++x)
            image.pixels.push_back(uint16_t(row[1 + 2 * x] << 8 | row[2 + 2 * x]));
        previous = row;
    }
    return image;
}

Gray16 ReadTiff(const std::string& path, uint16_t compression)
{
    Gray16 image;
    TIFF* tiff = TIFFOpenW(Widen(path).c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return image;
    }
    uint16_t bits = 0, samples = 0, photometric = 0, stored = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &stored);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(stored, compression);
    std::vector<uint16_t> row(image.width);
    for (uint32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            ADD_FAILURE() << "row " << y;
            break;
        }
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    TIFFClose(tiff);
    return image;
}

struct SaveCase
{
    const char* name;
    const char* options;
    uint16_t tiffCompression;  // 0: a PNG
};

class DetctlSaves : public Detctl, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(DetctlSaves, FramesThatReadBackAsTheTestPattern)
{
    const SaveCase& c = GetParam();
    const std::wstring dir = m_dir + L"frames";
    const json report = Parsed(Run("--json acquire --frames 5 --size 320x200 --interval 30 --save " +
                                   Arg(dir) + " --every 2 " + c.options));
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_TRUE(report["ended"]);
    EXPECT_EQ(report["received"].get<int>() + report["not_posted"].get<int>(), 5);
    const json& saved = report["saved"];
    // The first, third, fifth... frame received.
    EXPECT_EQ(saved.size(), (report["received"].get<size_t>() + 1) / 2);
    ASSERT_GE(saved.size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              std::ptrdiff_t(saved.size()));
    for (const json& f : saved) {
        const std::string file = f["file"];
        SCOPED_TRACE(file);
        const Gray16 image = c.tiffCompression ? ReadTiff(file, c.tiffCompression) : ReadPng(file);
        EXPECT_EQ(image.width, 320u);
        EXPECT_EQ(image.height, 200u);
        ASSERT_EQ(image.pixels.size(), 320u * 200u);
        EXPECT_EQ(model::FindTestPatternMismatch(image.pixels.data(), 320, 200,
                                                 f["frame"].get<uint32_t>(), 0),
                  -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DetctlSaves,
    ::testing::Values(SaveCase{"TiffUncompressed", "--format tiff", COMPRESSION_NONE},
                      SaveCase{"TiffDeflate", "--format tiff --compression deflate",
                               COMPRESSION_ADOBE_DEFLATE},
                      SaveCase{"Png", "--format png", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The inspector on a live connection ----

class DetctlInspects : public Detctl
{
protected:
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
    }
    // A proxy of this test process, whose GetAttr the simulator never answers.
    void ConnectWithAPendingGetAttr()
    {
        ASSERT_TRUE(LoadDriverModule());
        WriteScenario(m_dir, "GetAttr.no_reply = 1\n");
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        ASSERT_NE(m_detector, nullptr);
        m_pending = std::async(std::launch::async, [d = m_detector] {
            AttrValue value{};
            return d->GetAttr(model::ATTR_EXPOSURE_MS, &value);
        });
    }
    // Ends the unanswered exchange too.
    void Disconnect()
    {
        DestroyDetectorObj(std::exchange(m_detector, nullptr));
        EXPECT_EQ(m_pending.get(), ERR_NO_REPLY);
    }

    IDetector* m_detector = nullptr;
    std::future<int32_t> m_pending;
};

json Mailbox(const json& snapshot, const std::string& name)
{
    for (const json& m : snapshot["mailboxes"])
        if (m["name"] == name)
            return m;
    return {};
}

TEST_F(DetctlInspects, ShowsTheBeatsAdvancingAndThePendingMailbox)
{
    ConnectWithAPendingGetAttr();
    // The way the work directory is written does not change the region's name.
    const std::wstring spellings[] = {m_dir, Without(m_dir), WithSlashes(m_dir),
                                      m_dir + L"\\"};
    for (const std::wstring& spelling : spellings) {
        SCOPED_TRACE(Narrow(spelling));
        json snapshot;
        // The exchange starts on the other thread; its pending word shows within a few tries.
        ASSERT_TRUE(WaitUntil(
            [&] {
                snapshot = Parsed(Run("--json inspect " + Arg(spelling)));
                return Mailbox(snapshot, "GetAttr")["pending"] == 1;
            },
            30000, 0))
            << snapshot.dump(2);
        EXPECT_EQ(snapshot["mailboxes"].size(), 12u);
        for (const json& m : snapshot["mailboxes"]) {
            if (m["name"] != "GetAttr") {
                EXPECT_EQ(m["pending"], 0) << m["name"];
            }
        }
        for (const char* beat : {"service_beat", "proxy_beat"}) {
            EXPECT_GT(snapshot[beat]["second"].get<uint32_t>(), snapshot[beat]["first"].get<uint32_t>())
                << beat;
            EXPECT_GT(snapshot[beat]["per_second"].get<double>(), 0.0) << beat;
        }
        EXPECT_EQ(snapshot["shutdown"], 0);
        EXPECT_EQ(snapshot["event"]["pending"], 0);
    }
    const platform::ProcessOutput shown = Run("inspect " + Arg(m_dir));
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(std::regex_search(shown.out, std::regex("^  GetAttr +pending$", std::regex::multiline)))
        << shown.out;
    EXPECT_TRUE(std::regex_search(shown.out, std::regex("^  SetAttr +idle$", std::regex::multiline)))
        << shown.out;
    Disconnect();
}

TEST_F(DetctlInspects, WatchEndsWhenTheConnectionEndsWithoutHoldingItUp)
{
    ConnectWithAPendingGetAttr();
    std::future<platform::ProcessOutput> watch = std::async(std::launch::async, [this] {
        return Run("--json inspect " + Arg(m_dir) + " --watch");
    });
    // Some snapshots first: the watch must be running when the connection goes.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Stopwatch destroy;
    Disconnect();
    // A destroy waits for the region's name to go: a watcher holding it open would hold it up.
    EXPECT_LT(destroy.ElapsedMs(), 10000u);
    const platform::ProcessOutput out = watch.get();
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_NE(out.err.find("is gone"), std::string::npos) << out.err;
    EXPECT_NE(out.out.find("\"mailboxes\""), std::string::npos) << out.out;
}

}  // namespace
