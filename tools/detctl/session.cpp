#include "session.h"

#include "os.h"
#include "text.h"

#include "davrel/results.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <type_traits>
#include <vector>

namespace detctl {

namespace {

const char* ProxyResultMeaning(int32_t result)
{
    switch (result) {
    case ERR_NO_REPLY: return "the exchange ended without a reply";
    case ERR_ALREADY_EXISTS: return "the work directory is in use";
    case ERR_BUSY: return "the operation's mailbox is still pending";
    case ERR_NOT_CONNECTED: return "the service is not connected";
    case ERR_UNAVAILABLE: return "unavailable";
    case ERR_START_TIMEOUT: return "no heartbeat from the service in time";
    case ERR_SHARED_MEMORY: return "the shared region could not be made";
    case ERR_INVALID_PARAM: return "a parameter is invalid";
    case ERR_PARAMS_TOO_LARGE: return "the parameters do not fit the parameter area";
    default: return nullptr;
    }
}

// A work directory the proxy cannot log into, nor the service open, would fail only after the
// whole start-up wait: refused at once instead, with the reason.
void CheckWritableDirectory(const std::wstring& path, const std::string& given)
{
    namespace fs = std::filesystem;
    const std::string what = "--work-dir " + given + ": ";
    std::error_code ec;
    // Only the last component is made: a mistyped path must not grow folders elsewhere.
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/') &&
           trimmed[trimmed.size() - 2] != L':')
        trimmed.pop_back();
    const fs::path dir(trimmed);
    if (!fs::exists(dir, ec)) {
        const fs::path parent = dir.parent_path();
        if (!parent.empty() && parent != dir && !fs::exists(parent, ec))
            throw Exit(kExitUsage, what + "its parent folder does not exist (only the last "
                                          "component is made)");
        fs::create_directory(dir, ec);
    }
    if (!fs::is_directory(fs::path(path), ec))
        throw Exit(kExitUsage, what + (fs::exists(fs::path(path), ec)
                                           ? "it is not a directory"
                                           : "cannot be made: " + ec.message()));
    std::random_device random;
    const fs::path probe =
        fs::path(path) / ("detctl-probe-" + std::to_string(random() % 1000000000u));
    std::ofstream{probe, std::ios::binary} << 'x';
    const bool written = fs::file_size(probe, ec) == 1 && !ec;
    fs::remove(probe, ec);
    if (!written)
        throw Exit(kExitUsage, what + "the directory is not writable");
}

void RemoveIfMadeForThisRun(const WorkDir& dir)
{
    if (dir.madeForThisRun) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(dir.path), ec);
    }
}

}  // namespace

std::string ResultText(int32_t result)
{
    std::string text = "result " + std::to_string(result);
    if (result == ERR_OK)
        return text + " (ok)";
    if (model::IsProxyResult(result))
        return text + " (the proxy's: " + ProxyResultMeaning(result) + ")";
    if (const char* meaning = model::ResultMeaning(result))
        return text + " (the service's: " + meaning + ")";
    return text + " (the service's own)";
}

WorkDir ChooseWorkDir(const GlobalOptions& global)
{
    namespace fs = std::filesystem;
    WorkDir dir;
    std::error_code ec;
    if (!global.workDir.empty()) {
        dir.path = os::Utf8ToWide(global.workDir);
        CheckWritableDirectory(dir.path, global.workDir);
    } else {
        const fs::path temp = fs::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir.path.empty(); ++attempt) {
            const fs::path candidate = temp / ("detctl-" + std::to_string(random() % 1000000000u));
            if (fs::create_directory(candidate, ec))
                dir.path = candidate.wstring();
        }
        if (dir.path.empty())
            throw Exit(kExitFailed, "cannot make a work directory in " + temp.string());
        dir.madeForThisRun = true;
    }
    if (dir.path.back() != L'\\' && dir.path.back() != L'/')
        dir.path += L'\\';
    return dir;
}

std::string StartUpFailureLine(const std::wstring& workDir)
{
    std::ifstream in{std::filesystem::path(workDir + L"Proxy.Log"), std::ios::binary};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // The latest start-up's lines only: a work directory's log grows over many runs.
    size_t first = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Start to create detector proxy") != std::string::npos)
            first = i;
    for (size_t i = lines.size(); i-- > first;) {
        const std::string lower = Lower(lines[i]);
        if (lower.find("fail") != std::string::npos || lower.find("timeout") != std::string::npos)
            return lines[i];
    }
    return {};
}

template <class Call>
auto Session::Timed(const char* operation, int64_t argument, Call call)
{
    const auto start = std::chrono::steady_clock::now();
    const auto result = call();
    if (m_timing) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::string what = operation;
        if (argument >= 0)
            what += "(" + std::to_string(argument) + ")";
        if constexpr (std::is_same_v<decltype(result), const int32_t>)
            what += " -> " + std::to_string(result);
        std::fprintf(stderr, "[%8.2f ms] %s\n", ms, what.c_str());
    }
    return result;
}

Session::Session(const GlobalOptions& global, DetectorEventCallback callback)
    : m_timing(global.timing), m_workDir(ChooseWorkDir(global))
{
    try {
        Connect(global, callback);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        RemoveIfMadeForThisRun(m_workDir);
        throw;
    }
}

void Session::Connect(const GlobalOptions& global, DetectorEventCallback callback)
{
    const std::wstring sdk =
        global.sdk.empty() ? os::ToolFolder() : os::Utf8ToWide(global.sdk) + L"\\";
    // The 32-bit proxy starts the service from the folder the driver module was loaded from. A
    // 64-bit process cannot load that module: its proxy looks beside DetProxy.dll, then beside
    // the tool.
    if constexpr (sizeof(void*) == 4) {
        const std::wstring driver = sdk + L"KelSys.dll";
        if (!os::LoadModule(driver))
            throw Exit(kExitNoConnection,
                       "cannot load the driver module " + os::WideToUtf8(driver));
    }

    const std::string workDir = os::WideToAnsi(m_workDir.path);
    m_detector = Timed("CreateDetectorObj", -1,
                       [&] { return CreateDetectorObj(workDir.c_str(), callback, 1, 0); });
    if (!m_detector) {
        const std::string log = os::WideToUtf8(m_workDir.path + L"Proxy.Log");
        const std::string line = StartUpFailureLine(m_workDir.path);
        // A folder made for this run goes with it: the line is quoted here, not pointed to.
        const std::string where = m_workDir.madeForThisRun
                                      ? log + " (its folder, made for this run, is removed) said"
                                      : log + " says";
        throw Exit(kExitNoConnection,
                   "no connection to the detector: CreateDetectorObj failed; " +
                       (line.empty() ? "the proxy's log " + where + " no more"
                                     : where + ": " + line));
    }
}

Session::~Session()
{
    Timed("DestroyDetectorObj", -1, [&] {
        DestroyDetectorObj(m_detector);
        return 0;
    });
    // The service has exited: nothing holds the folder any more.
    RemoveIfMadeForThisRun(m_workDir);
}

int32_t Session::GetAttrCount(int32_t* count)
{
    return Timed("GetAttrCount", -1, [&] { return m_detector->GetAttrCount(count); });
}

int32_t Session::GetAttrIDList(int32_t* ids, int32_t count)
{
    return Timed("GetAttrIDList", count, [&] { return m_detector->GetAttrIDList(ids, count); });
}

int32_t Session::GetAttrInfo(int32_t id, AttrInfo* info)
{
    return Timed("GetAttrInfo", id, [&] { return m_detector->GetAttrInfo(id, info); });
}

int32_t Session::GetAttr(int32_t id, AttrValue* value)
{
    return Timed("GetAttr", id, [&] { return m_detector->GetAttr(id, value); });
}

int32_t Session::SetAttr(int32_t id, const AttrValue* value)
{
    return Timed("SetAttr", id, [&] { return m_detector->SetAttr(id, value); });
}

int32_t Session::GetCommandCount(int32_t* count)
{
    return Timed("GetCommandCount", -1, [&] { return m_detector->GetCommandCount(count); });
}

int32_t Session::GetCommandInfoList(CommandInfo* infos, int32_t count)
{
    return Timed("GetCommandInfoList", count,
                 [&] { return m_detector->GetCommandInfoList(infos, count); });
}

int32_t Session::GetCmdParamCount(int32_t cmd, int32_t* count)
{
    return Timed("GetCmdParamCount", cmd, [&] { return m_detector->GetCmdParamCount(cmd, count); });
}

int32_t Session::GetCmdParamInfo(int32_t cmd, CmdParamInfo* infos, int32_t count)
{
    return Timed("GetCmdParamInfo", cmd,
                 [&] { return m_detector->GetCmdParamInfo(cmd, infos, count); });
}

int32_t Session::Invoke(int32_t cmd, CmdParam* params, int32_t count)
{
    return Timed("Invoke", cmd, [&] { return m_detector->Invoke(cmd, params, count); });
}

}  // namespace detctl
