// detctl end to end: the tool run as its own process under Wine against the real simulator,
// its output captured and its --json read back, its saved frames read pixel for pixel (TIFF by
// libtiff, PNG by the reader below with zlib), and the inspector on a live connection.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/sensor.h"
#include "davrel/test_pattern.h"
#include "detector/detector_model.h"
#include "detctl_fixture.h"
#include "endpoint/invoke_area.h"
#include "file_names.h"
#include "passive_service.h"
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
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace detctl_testing;
using nlohmann::json;

namespace {


std::wstring Without(const std::wstring& dir)  // the trailing separator
{
    return dir.substr(0, dir.size() - 1);
}

std::wstring WithSlashes(std::wstring dir)
{
    std::replace(dir.begin(), dir.end(), L'\\', L'/');
    return dir;
}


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
                  "^frames received +[12] of 2$"},
        // Numbers are decimal or 0x hexadecimal, never octal: in values and in options alike.
        ShownCase{"LeadingZeroIsDecimal", "set ExposureTime=010", "^5010 ExposureTime = 10 ms$"},
        ShownCase{"EightAfterAZero", "set ExposureTime=08", "^5010 ExposureTime = 8 ms$"},
        ShownCase{"Hexadecimal", "set ExposureTime=0x1F", "^5010 ExposureTime = 31 ms$"},
        ShownCase{"OptionWithALeadingZero", "acquire --frames 010 --size 016x08 --interval 0x2",
                  "^frames received +[0-9]+ of 10$"},
        ShownCase{"HelpListsTheExitCodes", "--help",
                  "^Exit codes:\r?\n  0  done\r?\n  1  .*\r?\n  2  bad usage.*\r?\n"
                  "  3  no connection.*\r?\n  4  an operation refused"}),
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
    // Whoever found the fault, the parser or the tool, the message says it is the tool's.
    EXPECT_EQ(out.err.rfind("detctl: ", 0), 0u) << out.err;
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
        ExitCase{"OptionNotANumber", "", L"sdk", "acquire --frames 0x", 2,
                 "'0x' is not an integer (decimal, or hexadecimal with 0x)"},
        ExitCase{"ValueWithTwoSigns", "", L"sdk", "set ExposureTime=--5", 2, "is not an integer"},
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

TEST_F(Detctl, AWorkDirThatIsNoWritableDirectoryIsRefusedBeforeAnyConnection)
{
    const std::wstring file = m_dir + L"a-file";
    std::ofstream{std::filesystem::path(file)} << "x";
    const struct
    {
        std::wstring workDir;
        const char* says;
    } cases[] = {{file, "it is not a directory"},
                 {file + L"\\sub", "cannot be made"},
                 {m_dir + L"no\\such\\dir", "its parent folder does not exist"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.workDir));
        const platform::ProcessOutput out = platform::RunProcessWithOutput(
            BuildDir() + L"bin\\detctl.exe",
            Widen("-t --sdk " + Arg(BuildDir() + L"sdk") + " --work-dir " + Arg(c.workDir) +
                  " attrs"));
        EXPECT_EQ(out.exitCode, 2) << out.err;
        EXPECT_NE(out.err.find("--work-dir " + Narrow(c.workDir) + ": " + c.says),
                  std::string::npos)
            << out.err;
        // Refused before the proxy was asked for anything.
        EXPECT_EQ(out.err.find("CreateDetectorObj"), std::string::npos) << out.err;
    }
    // A mistyped path grows no folders on the way.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_dir + L"no")));

    // A missing last component is made, and the connection runs in it.
    const std::wstring made = m_dir + L"made\\";
    const platform::ProcessOutput out = platform::RunProcessWithOutput(
        BuildDir() + L"bin\\detctl.exe",
        Widen("--sdk " + Arg(BuildDir() + L"sdk") + " --work-dir " + Arg(made) + " get Gain"));
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(made + L"Proxy.Log"))) << out.err;
}

TEST_F(Detctl, VersionIsTheBuildsOwn)
{
    const platform::ProcessOutput out = Run("--version");
    EXPECT_EQ(out.exitCode, 0) << out.err;
    std::string line = out.out;
    std::erase(line, '\r');  // the console's line ends
    EXPECT_EQ(line, "detctl " DETPROXY_VERSION_STRING "\n");
}

TEST_F(Detctl, AWorkFolderOfItsOwnIsRemovedWhenTheConnectionFails)
{
    // No --work-dir: the tool makes a folder in the temp folder, and names its log in the error.
    // The tool and its DLL alone in a folder, the driver module alone in another: no proxy of
    // either width finds a service.
    const std::filesystem::path alone = std::filesystem::path(m_dir) / "alone";
    std::filesystem::create_directories(alone);
    for (const wchar_t* file : {L"bin\\detctl.exe", L"bin\\DetProxy.dll"})
        std::filesystem::copy_file(BuildDir() + file, alone / std::filesystem::path(file).filename());
    const platform::ProcessOutput out = platform::RunProcessWithOutput(
        (alone / "detctl.exe").wstring(), Widen("--sdk " + Arg(BuildDir() + L"sdk-empty") + " attrs"));
    EXPECT_EQ(out.exitCode, 3) << out.err;
    std::smatch log;
    ASSERT_TRUE(std::regex_search(out.err, log, std::regex(R"(([A-Za-z]:\\\S*\\)Proxy\.Log)")))
        << out.err;
    EXPECT_NE(out.err.find("ShellExecute failed"), std::string::npos) << out.err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Widen(log[1].str()))))
        << log[1].str();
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

// ---- File names made from the service's text ----

TEST(DetctlFileNames, OnlyPlainNamesThatStayInTheirFolder)
{
    const struct
    {
        std::string name;
        bool safe;
    } cases[] = {
        {"Pixels", true},
        {"Summary.v2", true},
        {"raw-data_1", true},
        {"COM", true},             // a device only with its digit
        {"CONSOLE", true},
        {std::string(detctl::kMaxNamePart, 'y'), true},
        {"", false},
        {"..\\..\\x", false},
        {"../x", false},
        {"a/b", false},
        {"..", false},
        {"a..b", false},
        {"a:b", false},            // an alternate data stream
        {"C:", false},
        {"NUL", false},
        {"nul.txt", false},
        {"Con.tar.gz", false},
        {"COM1", false},
        {"lpt9.log", false},
        {"AUX", false},
        {"PRN", false},
        {"name.", false},          // Windows drops the dot: another name than the one checked
        {"name ", false},
        {"tab\there", false},
        {std::string("nl\nx"), false},
        {std::string("nul\0x", 5), false},
        {"what?", false},
        {"a*b", false},
        {"\"q\"", false},
        {"<a>", false},
        {"a|b", false},
        {"\xC3\x9C" "nit", false}, // not ASCII: no look-alike of a separator gets through
        {std::string(detctl::kMaxNamePart + 1, 'y'), false},
        {std::string(300, 'y'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detctl::IsSafeNamePart(c.name), c.safe) << "'" << c.name << "'";
}

// A service whose one command has blob outputs named to leave the folder, or to name a device.
class NamingService : public IServiceHandler
{
public:
    // The proxy copies reply data back for this command's reply record alone (2, named NUL).
    static constexpr int32_t kCommand = model::CMD_READ_DEFECT_MAP;
    static std::vector<std::wstring> Names()
    {
        // The name field holds 31 units and its NUL: the longest name a service can send.
        return {L"..\\..\\x", L"a:b", L"NUL", std::wstring(31, L'y'), L"Pixels", L"PIXELS",
                L"param0"};
    }
    static std::vector<uint8_t> Data(size_t k)
    {
        return int32_t(k) == model::ReplyRecord(kCommand) ? std::vector<uint8_t>(8, 0x41)
                                                          : std::vector<uint8_t>();
    }

    int32_t GetCommandCount(int32_t* count) override
    {
        *count = 1;
        return 0;
    }
    int32_t GetCommandInfoList(int32_t wanted, uint8_t* records) override
    {
        const CommandInfo info = model::EncodeCommand({kCommand, L"Dump", {}});
        std::memcpy(records, info.bytes, COMMAND_INFO_SIZE);
        return 0;
    }
    int32_t GetCmdParamCount(int32_t, int32_t* count) override
    {
        *count = int32_t(Names().size());
        return 0;
    }
    int32_t GetCmdParamInfo(int32_t, int32_t wanted, uint8_t* records) override
    {
        const std::vector<std::wstring> names = Names();
        for (int32_t k = 0; k < wanted && size_t(k) < names.size(); ++k) {
            const CmdParamInfo info =
                model::EncodeParameter(k, {PARAM_BLOB, model::kOut, names[size_t(k)], L"out"});
            std::memcpy(records + size_t(k) * CMD_PARAM_INFO_SIZE, info.bytes, CMD_PARAM_INFO_SIZE);
        }
        return 0;
    }
    int32_t Invoke(InvokeMailbox& box) override
    {
        WriteInvokeReply(box, {{model::ReplyRecord(kCommand), Data(2)}});
        return 0;
    }
};

TEST_F(Detctl, OutputFilesNamedByTheServiceStayInTheFolderAsPlainFiles)
{
    NamingService handler;
    PassiveService service(m_dir, &handler);
    const std::wstring folder = m_dir + L"deep\\out\\";
    std::filesystem::create_directories(std::filesystem::path(folder));
    const json report =
        Parsed(Run("--json invoke Dump --out-size 8 --out " + Arg(folder + L"dump")));
    const std::vector<std::wstring> names = NamingService::Names();
    ASSERT_EQ(report["outputs"].size(), names.size()) << report.dump();
    // A safe name as it is, every other one, and a name taken already in any case, by its index.
    const std::vector<std::wstring> expected = {
        L"dump.param0", L"dump.param1", L"dump.param2", L"dump." + names[3],
        L"dump.Pixels", L"dump.param5", L"dump.param6"};
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(Narrow(names[k]));
        const std::filesystem::path file = Widen(report["outputs"][k]["file"].get<std::string>());
        EXPECT_EQ(file.filename().wstring(), expected[k]);
        EXPECT_EQ(file.parent_path(), std::filesystem::path(folder).parent_path());
        std::ifstream in{file, std::ios::binary};
        const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        EXPECT_EQ(saved, NamingService::Data(k));
    }
    // Nothing else was written anywhere below the work directory (its own logs at its top).
    std::set<std::wstring> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir))
        if (entry.is_regular_file() && entry.path().parent_path() != Without(m_dir))
            written.insert(entry.path().filename().wstring());
    EXPECT_EQ(written, std::set<std::wstring>(expected.begin(), expected.end()));
}

// Whatever a hostile service answers, the tool ends with a result: done or refused.
class DetctlAgainstHostile : public Detctl, public ::testing::WithParamInterface<int> {};

TEST_P(DetctlAgainstHostile, InvokeEndsDoneOrRefused)
{
    WriteScenario(m_dir, "hostile_seed = " + std::to_string(GetParam()) + "\n");
    const int32_t flat[] = {2, 2, 0x0000FFFF, 0x12340000};  // 2 x 2 pixels, two of them defects
    std::ofstream{std::filesystem::path(m_dir + L"flat"), std::ios::binary}.write(
        reinterpret_cast<const char*>(flat), sizeof(flat));
    for (const std::string& args : {std::string("invoke ReadDefectMap MapIndex=0 Format=0"),
                                   "--json invoke 2005 --out " + Arg(m_dir + L"summary"),
                                   "invoke 3022 MapIndex=0 Format=1 Pixels=@" + Arg(m_dir + L"flat")}) {
        const platform::ProcessOutput out = Run(args);
        SCOPED_TRACE(args);
        // A listing of nonsense may name no such command: said so, as for a mistyped id.
        const bool unlisted = out.exitCode == 2 && (out.err.find("lists no command") != std::string::npos ||
                                                    out.err.find("no command named") != std::string::npos);
        EXPECT_TRUE(out.exitCode == 0 || out.exitCode == 4 || unlisted)
            << out.exitCode << out.out << out.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DetctlAgainstHostile, ::testing::Values(1, 2, 3, 4));

// ---- Saved frames, read back ----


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

// ---- Frames that follow the detector's attributes, saved and read back ----

struct SensorCase
{
    const char* name;
    const char* scenario;
    int32_t exposure;
    double gain;
    int32_t binning;
    bool raw;
};

class DetctlSensor : public Detctl, public ::testing::WithParamInterface<SensorCase>
{
protected:
    // Acquires three frames of 1100 x 300 sensor pixels and reads every saved one back. The
    // interval leaves a loaded machine's event thread 400 ms before the simulator gives a frame
    // up: these cases are about what the frames show, not about keeping pace.
    std::vector<std::pair<uint32_t, Gray16>> Acquire()
    {
        const std::wstring dir = m_dir + L"frames";
        const json report = Parsed(Run("--json acquire --frames 3 --size 1100x300 --interval 100 "
                                       "--format tiff --save " + Arg(dir)));
        std::vector<std::pair<uint32_t, Gray16>> frames;
        for (const json& f : report["saved"])
            frames.emplace_back(f["frame"].get<uint32_t>(),
                                ReadTiff(f["file"].get<std::string>(), COMPRESSION_NONE));
        EXPECT_GE(frames.size(), 2u) << report.dump();
        return frames;
    }
};

// What a client computes from the contract alone: the pattern, scaled and binned.
uint16_t CorrectedPixel(const SensorCase& c, uint32_t frame, uint32_t x, uint32_t y)
{
    namespace tp = model::test_pattern;
    const uint32_t sx = x * uint32_t(c.binning), sy = y * uint32_t(c.binning);
    if (tp::CounterBit(frame, sx, sy) >= 0 || tp::InDisc(frame, sx, sy))
        return model::TestPatternPixel(frame, 0, sx, sy);
    const double v = std::round(tp::Ramp(frame, sx, sy) * model::sensor::SignalScale(c.exposure, c.gain));
    return uint16_t(std::min(65535.0, v));
}

TEST_P(DetctlSensor, SavedFramesFollowTheAttributes)
{
    const SensorCase& c = GetParam();
    WriteScenario(m_dir, c.scenario);
    const int32_t width = model::sensor::BinnedDim(1100, c.binning),
                  height = model::sensor::BinnedDim(300, c.binning);
    std::vector<int32_t> defects;  // x, y pairs in image pixels, as the detector reports them
    double darkLevel = 0;
    if (c.raw) {
        const json map = Parsed(Run("--json invoke ReadDefectMap MapIndex=0 Format=0"));
        for (size_t k = 0; k + 1 < map["outputs"][0]["words"].size(); k += 2) {
            const int32_t x = map["outputs"][0]["words"][k], y = map["outputs"][0]["words"][k + 1];
            if (x < width && y < height)
                defects.insert(defects.end(), {x, y});
        }
        ASSERT_EQ(defects.size(), 4u) << map.dump();  // two of the six lie in this region
        const json calibration = Parsed(Run("--json invoke ReadCalibration"));
        const std::string text = calibration["outputs"][0]["text"];
        std::smatch dark;
        ASSERT_TRUE(std::regex_search(text, dark, std::regex("raw frames: dark ([0-9.]+) ADU"))) << text;
        darkLevel = std::stod(dark[1].str());
    }
    const std::vector<std::pair<uint32_t, Gray16>> frames = Acquire();
    for (const auto& [frame, image] : frames) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(image.width, uint32_t(width));
        ASSERT_EQ(image.height, uint32_t(height));
        std::vector<int32_t> stuck;
        double offset = 0;
        size_t counted = 0, mismatches = 0;
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint16_t v = image.pixels[y * image.width + x];
                const uint16_t ideal = CorrectedPixel(c, frame, x, y);
                if (!c.raw) {
                    mismatches += v != ideal;
                    continue;
                }
                const uint32_t sx = x * uint32_t(c.binning), sy = y * uint32_t(c.binning);
                if (model::test_pattern::CounterBit(frame, sx, sy) >= 0 ||
                    model::test_pattern::InDisc(frame, sx, sy)) {
                    mismatches += v != ideal;  // drawn on top of the raw frame too
                } else if (v == 0 || v == 0xFFFF) {
                    stuck.insert(stuck.end(), {int32_t(x), int32_t(y)});
                } else {
                    offset += double(v) - double(ideal);
                    ++counted;
                }
            }
        EXPECT_EQ(mismatches, 0u);
        if (c.raw) {
            // The defects in row order, as the map reports them in its own.
            std::vector<std::pair<int32_t, int32_t>> seen, reported;
            for (size_t k = 0; k < stuck.size(); k += 2)
                seen.emplace_back(stuck[k + 1], stuck[k]);
            for (size_t k = 0; k < defects.size(); k += 2)
                reported.emplace_back(defects[k + 1], defects[k]);
            std::sort(reported.begin(), reported.end());
            EXPECT_EQ(seen, reported);
            EXPECT_NEAR(offset / double(counted), darkLevel, 3.0);
        }
    }
    if (c.raw && frames.size() >= 2) {
        EXPECT_NE(frames[0].second.pixels, frames[1].second.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, DetctlSensor,
    ::testing::Values(
        SensorCase{"LongerExposure", "initial.ExposureTime = 160\n", 160, 2.5, 1, false},
        SensorCase{"LowerGain", "initial.Gain = 1.25\n", 100, 1.25, 1, false},
        SensorCase{"BinnedByThree", "initial.Binning = 3\ninitial.ExposureTime = 50\n", 50, 2.5, 3,
                   false},
        SensorCase{"RawBinnedByTwo", "sensor_seed = 9\ninitial.Binning = 2\n", 100, 2.5, 2, true}),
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
