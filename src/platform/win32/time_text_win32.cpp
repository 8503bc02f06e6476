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

void KeepTimerResolutionWhenHidden()
{
    // Since Windows 11 a process whose windows are hidden has its timer resolution requests
    // ignored unless it opts out. Older systems lack the call or the class: nothing to do there.
    struct PowerThrottlingState
    {
        ULONG Version;
        ULONG ControlMask;
        ULONG StateMask;
    };
    constexpr int kProcessPowerThrottling = 4;
    constexpr ULONG kIgnoreTimerResolution = 0x4;
    using SetInfo = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
                            ::GetProcAddress(kernel, "SetProcessInformation")))
                      : nullptr;
    if (!set)
        return;
    PowerThrottlingState state = {1, kIgnoreTimerResolution, 0};
    set(::GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof(state));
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
