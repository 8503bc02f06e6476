// Path and text helpers that turn the client's work directory into the names the proxy and the
// service agree on.
#ifndef DETPROXY_UTIL_TEXT_UTILS_H
#define DETPROXY_UTIL_TEXT_UTILS_H

#include <cstdint>
#include <string>

std::wstring AnsiToWide(const char* text);
std::wstring AddPathSeparator(const std::wstring& path);
std::wstring RemovePathSeparator(const std::wstring& path);
std::wstring MakeObjectName(const std::wstring& path);
std::wstring GetDirectoryPart(const std::wstring& filePath);
std::wstring GetModuleFilePath(const std::wstring& moduleFileName);
std::wstring GetModuleDirectory(const wchar_t* moduleFileName);
std::wstring IntToWString(int value);
// The service's parameters: the directory in double quotes, then the two numbers, each after a
// blank. The directory is quoted so that the system's own argument rules give it back unchanged.
std::wstring ServiceParameters(const std::wstring& serviceDir, int32_t arg1, int32_t arg2);

#endif
