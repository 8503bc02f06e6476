// Text conversions, the millisecond clock, sleeping, the system timer resolution and the wall
// clock.
#ifndef DETPROXY_PLATFORM_TIME_TEXT_H
#define DETPROXY_PLATFORM_TIME_TEXT_H

#include <cstdint>
#include <string>

namespace platform {

// ---- Text ----
// The system's narrow text (the ANSI code page, UTF-8 on POSIX) to wide text (UTF-16 where
// wchar_t has 16 bits, UTF-32 where it has 32); null gives an empty string.
std::wstring AnsiToWide(const char* text);
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// ---- Time ----
uint32_t TickCount();  // the multimedia timer, milliseconds, wraps after 49.7 days
void SleepMs(uint32_t ms);
// The system timer resolution the process asks for (timeBeginPeriod / timeEndPeriod); every
// request must be released with the same value.
void RequestTimerResolution(uint32_t ms);
void ReleaseTimerResolution(uint32_t ms);
// How often the two above were called in this module, so that tests can see them paired.
struct TimerResolutionCalls
{
    uint32_t requested = 0;
    uint32_t released = 0;
};
TimerResolutionCalls TimerResolutionCallCounts();
// The process's power-throttling policy: the policies the process controls itself, and which of
// those are on. Since Windows 11 a process whose windows are hidden has its timer resolution
// requests ignored unless it controls kIgnoreTimerResolution and keeps it off.
struct PowerThrottling
{
    uint32_t controlMask = 0;
    uint32_t stateMask = 0;
    bool operator==(const PowerThrottling&) const = default;
};
constexpr uint32_t kIgnoreTimerResolution = 0x4;
// False where the system cannot tell: no such call, or one that does not read this class.
bool ReadPowerThrottling(PowerThrottling& policy);
// Replaces the whole policy; false where the system has no such setting.
bool WritePowerThrottling(const PowerThrottling& policy);
// Local wall-clock time as "YYYY-MM-DD hh:mm:ss.mmm".
std::wstring LocalTimestamp();

}  // namespace platform

#endif
