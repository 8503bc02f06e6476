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
// Asks that the process's timer resolution requests be honoured also while its windows are
// hidden or minimised; ignored where the system has no such setting.
void KeepTimerResolutionWhenHidden();
// Local wall-clock time as "YYYY-MM-DD hh:mm:ss.mmm".
std::wstring LocalTimestamp();

}  // namespace platform

#endif
