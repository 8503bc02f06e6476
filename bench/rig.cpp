#include "rig.h"

#include "probe.h"
#include "platform/region.h"
#include "os/modules.h"
#include "util/text_utils.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace bench {

namespace {
std::string Narrow(const std::wstring& text)
{
    return platform::WideToUtf8(text);
}
}  // namespace

Rig::~Rig()
{
    platform::UnmapRegion(m_control);
    platform::CloseSystemHandle(m_controlHandle);
}

bool Rig::Prepare()
{
    // The benchmark lies in <build>\bin\, its service and driver module stand-in in
    // <build>\bench-sdk\.
    const std::wstring bin = GetDirectoryPart(GetModuleFilePath(L""));
    const std::wstring build = GetDirectoryPart(RemovePathSeparator(bin));
    m_sdkDir = build + L"bench-sdk\\";
    m_workRoot = build + L"bench-work\\";
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(m_workRoot), ec);
    if (!platform::LoadModuleFile(m_sdkDir + L"KelSys.dll")) {
        std::printf("bench: cannot load %sKelSys.dll\n", Narrow(m_sdkDir).c_str());
        return false;
    }
    platform::CreateRegionResult created = platform::CreateNamedRegion(
        ControlName(platform::CurrentProcessId()), uint32_t(sizeof(Control)));
    m_controlHandle = created.handle.Release();
    uint32_t error = 0;
    if (m_controlHandle && !created.alreadyExists)
        m_control = static_cast<Control*>(platform::MapRegion(m_controlHandle, &error));
    if (!m_control) {
        std::printf("bench: cannot create the control mapping (%u)\n", error);
        return false;
    }
    ResetControl();
    return true;
}

void Rig::ResetControl()
{
    Control& c = *m_control;
    c.postLeft = 0;
    c.postTarget = kPostNowhere;
    c.randomPhase = 0;
    c.eventCode = 0;
    c.dataLen = 0;
    c.dim1 = 0;
    c.dim2 = 0;
    c.fillImages = 0;
    c.raw.nPending = 0;
    c.spin = 0;
    c.replyHoldUs = 0;
    c.stopBeating = 0;
    c.ping = 0;
    c.lossMeasured = 0;
}

std::wstring Rig::WorkDir(const std::string& name) const
{
    const std::wstring dir = m_workRoot + platform::Utf8ToWide(name) + L"\\";
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir), ec);
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    return dir;
}

IDetector* Rig::Connect(const std::string& name, DetectorEventCallback callback)
{
    return Create(WorkDir(name), callback);
}

IDetector* Rig::Create(const std::wstring& dir, DetectorEventCallback callback)
{
    IDetector* detector =
        CreateDetectorObj(Narrow(dir).c_str(), callback, kServe,
                          int32_t(platform::CurrentProcessId()));
    if (!detector)
        std::printf("bench: CreateDetectorObj failed, see %sProxy.Log\n", Narrow(dir).c_str());
    return detector;
}

std::wstring Rig::ServiceParametersFor(const std::wstring& workDir, ServiceMode mode) const
{
    return ServiceParameters(RemovePathSeparator(workDir), mode,
                             int32_t(platform::CurrentProcessId()));
}

double Rig::TicksToMs(int64_t ticks)
{
    return double(ticks) * 1000.0 / double(ClockTicksPerSecond());
}

double Rig::TicksToUs(int64_t ticks)
{
    return double(ticks) * 1e6 / double(ClockTicksPerSecond());
}

double Rig::MsSince(int64_t startTicks)
{
    return TicksToMs(ClockTicks() - startTicks);
}

void Rig::Hold(double ms)
{
    const int64_t start = ClockTicks();
    while (MsSince(start) < ms)
        platform::SleepMs(1);
}

}  // namespace bench
