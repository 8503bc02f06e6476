#include "platform/time_text.h"

#include "platform/win32/windows_support.h"

#include <mmsystem.h>

#include <atomic>
#include <vector>

namespace platform {

std::wstring AnsiToWide(const char* text)
{
    if (!text)
        return std::wstring();
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<size_t>(n) + 1, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.data(), n);
    return std::wstring(buffer.data());
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

uint32_t TickCount()
{
    return ::timeGetTime();
}

void SleepMs(uint32_t ms)
{
    ::Sleep(ms);
}

namespace {
std::atomic<uint32_t> g_timerRequests{0};
std::atomic<uint32_t> g_timerReleases{0};
}  // namespace

void RequestTimerResolution(uint32_t ms)
{
    ::timeBeginPeriod(ms);
    ++g_timerRequests;
}

void ReleaseTimerResolution(uint32_t ms)
{
    ::timeEndPeriod(ms);
    ++g_timerReleases;
}

TimerResolutionCalls TimerResolutionCallCounts()
{
    return TimerResolutionCalls{g_timerRequests.load(), g_timerReleases.load()};
}

namespace {
// Both calls and the class are newer than the systems the library runs on (reading the class
// came after writing it), so they are looked up at run time.
struct PowerThrottlingState
{
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
};
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kPowerThrottlingVersion = 1;
using ProcessInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

ProcessInformationCall Kernel32Call(const char* name)
{
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<ProcessInformationCall>(
                        reinterpret_cast<void*>(::GetProcAddress(kernel, name)))
                  : nullptr;
}
}  // namespace

bool ReadPowerThrottling(PowerThrottling& policy)
{
    static const ProcessInformationCall get = Kernel32Call("GetProcessInformation");
    PowerThrottlingState state = {kPowerThrottlingVersion, 0, 0};
    if (!get || !get(::GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof(state)))
        return false;
    policy = PowerThrottling{state.ControlMask, state.StateMask};
    return true;
}

bool WritePowerThrottling(const PowerThrottling& policy)
{
    static const ProcessInformationCall set = Kernel32Call("SetProcessInformation");
    PowerThrottlingState state = {kPowerThrottlingVersion, policy.controlMask, policy.stateMask};
    return set && set(::GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof(state));
}

std::wstring LocalTimestamp()
{
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    wchar_t buffer[32];
    ::wsprintfW(buffer, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

}  // namespace platform
