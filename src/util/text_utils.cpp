#include "util/text_utils.h"

#include "platform/process.h"
#include "platform/time_text.h"

#include <boost/lexical_cast.hpp>

namespace {
bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}
}  // namespace

std::wstring AnsiToWide(const char* text)
{
    return platform::AnsiToWide(text);
}

std::wstring AddPathSeparator(const std::wstring& path)
{
    if (path.empty() || IsSeparator(path.back()))
        return path;
    return path + L'\\';
}

std::wstring RemovePathSeparator(const std::wstring& path)
{
    if (path.empty() || !IsSeparator(path.back()))
        return path;
    return path.substr(0, path.size() - 1);
}

std::wstring MakeObjectName(const std::wstring& path)
{
    std::wstring name = path;
    for (wchar_t& c : name)
        if (c == L':' || IsSeparator(c))
            c = L'_';
    return name;
}

std::wstring GetDirectoryPart(const std::wstring& filePath)
{
    const size_t pos = filePath.rfind(L'\\');
    if (pos == std::wstring::npos)
        return std::wstring();
    return filePath.substr(0, pos + 1);
}

std::wstring GetModuleFilePath(const std::wstring& moduleFileName)
{
    return platform::ModuleFileName(moduleFileName);
}

std::wstring GetModuleDirectory(const wchar_t* moduleFileName)
{
    return GetDirectoryPart(GetModuleFilePath(moduleFileName ? moduleFileName : L""));
}

std::wstring IntToWString(int value)
{
    return boost::lexical_cast<std::wstring>(value);
}

std::wstring ServiceParameters(const std::wstring& serviceDir, int32_t arg1, int32_t arg2)
{
    // Backslashes right before the closing quote would escape it; doubled, they stand for
    // themselves. Backslashes elsewhere are literal and stay as they are.
    size_t trailing = 0;
    while (trailing < serviceDir.size() && serviceDir[serviceDir.size() - 1 - trailing] == L'\\')
        ++trailing;
    return L"\"" + serviceDir + std::wstring(trailing, L'\\') + L"\" " + IntToWString(arg1) +
           L" " + IntToWString(arg2);
}
