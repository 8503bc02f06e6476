#include "platform/time_text.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 as Windows does: each ill-formed sequence, up to the byte where it stops being
// the start of a valid one, becomes one replacement character.
std::wstring DecodeUtf8(const char* text, size_t size)
{
    std::wstring out;
    out.reserve(size);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += wchar_t(lead);
            ++i;
            continue;
        }
        // Length, and the range of the second byte that excludes overlong forms, surrogates and
        // values above U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0) {
            out += wchar_t(kReplacement);
            ++i;
            continue;
        }
        char32_t code = lead & (0xFF >> (length + 1));
        size_t taken = 1;
        for (; taken < length && i + taken < size; ++taken) {
            const unsigned char next = s[i + taken];
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            code = (code << 6) | (next & 0x3F);
        }
        out += wchar_t(taken == length ? code : kReplacement);
        i += taken;
    }
    return out;
}

// wchar_t holds UTF-32 here; a value that is no Unicode scalar value becomes the replacement
// character, as a lone surrogate does on Windows.
std::string EncodeUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        char32_t c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::wstring AnsiToWide(const char* text)
{
    if (!text)
        return std::wstring();
    return DecodeUtf8(text, std::char_traits<char>::length(text));
}

std::string WideToUtf8(const std::wstring& text)
{
    return EncodeUtf8(text);
}

std::wstring Utf8ToWide(const std::string& text)
{
    return DecodeUtf8(text.data(), text.size());
}

uint32_t TickCount()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds of a clock that never goes back, wrapping at 32 bits as the tick does.
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t ms)
{
    if (ms == 0) {
        ::sched_yield();  // as Sleep(0): the rest of the time slice to another thread
        return;
    }
    timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {
std::atomic<uint32_t> g_timerRequests{0};
std::atomic<uint32_t> g_timerReleases{0};
}  // namespace

// The system timer has no resolution to request here: sleeps last what they ask for already.
void RequestTimerResolution(uint32_t)
{
    ++g_timerRequests;
}

void ReleaseTimerResolution(uint32_t)
{
    ++g_timerReleases;
}

TimerResolutionCalls TimerResolutionCallCounts()
{
    return TimerResolutionCalls{g_timerRequests.load(), g_timerReleases.load()};
}

// No power-throttling policy here, and no timer resolution for one to ignore.
bool ReadPowerThrottling(PowerThrottling&)
{
    return false;
}

bool WritePowerThrottling(const PowerThrottling&)
{
    return false;
}

std::wstring LocalTimestamp()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm t = {};
    ::localtime_r(&now.tv_sec, &t);
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03ld", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.tv_nsec / 1000000L);
    return DecodeUtf8(buffer, std::char_traits<char>::length(buffer));
}

}  // namespace platform
