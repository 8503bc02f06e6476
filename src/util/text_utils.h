// Path and text helpers that turn the client's work directory into the names the proxy and the
// service agree on.
#ifndef DETPROXY_UTIL_TEXT_UTILS_H
#define DETPROXY_UTIL_TEXT_UTILS_H

#include <string>

std::wstring AnsiToWide(const char* text);
std::wstring AddPathSeparator(const std::wstring& path);
std::wstring RemovePathSeparator(const std::wstring& path);
std::wstring MakeObjectName(const std::wstring& path);
std::wstring GetDirectoryPart(const std::wstring& filePath);
std::wstring GetModuleFilePath(const std::wstring& moduleFileName);
std::wstring GetModuleDirectory(const wchar_t* moduleFileName);
std::wstring IntToWString(int value);

#endif
