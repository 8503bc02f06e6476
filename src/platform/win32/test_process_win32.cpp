#include "platform/test_process.h"

#include "platform/win32/windows_support.h"

#include <shellapi.h>

namespace testing_support {

std::vector<std::wstring> SystemArguments(const std::wstring& commandLine)
{
    std::vector<std::wstring> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(commandLine.c_str(), &count);
    if (!argv)
        return args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

}  // namespace testing_support
