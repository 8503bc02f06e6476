// printf-style formatting with one meaning on every C runtime: "%s" takes a wide string, "%d" and
// "%i" an int, "%u" an unsigned int, "%x" an unsigned int in hex, "%%" a percent sign. Anything
// else is copied as it stands.
#ifndef DETPROXY_UTIL_LOG_FORMAT_H
#define DETPROXY_UTIL_LOG_FORMAT_H

#include <cstdarg>
#include <string>

std::wstring FormatLogMessage(const wchar_t* format, va_list args);
std::wstring FormatLogMessage(const wchar_t* format, ...);

#endif
