#include "platform/process.h"

#include "platform/win32/windows_support.h"

#include <shellapi.h>

#include <vector>

namespace platform {

LaunchResult LaunchHidden(const std::wstring& file, const std::wstring& parameters)
{
    // A folder unpacked from a downloaded archive carries the internet zone mark: a plain shell
    // launch would then show a security prompt and block the caller until someone answers.
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOZONECHECKS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    const BOOL ok = ::ShellExecuteExW(&info);
    LaunchResult result;
    result.shellCode = static_cast<int>(reinterpret_cast<intptr_t>(info.hInstApp));
    result.ok = ok && result.shellCode > 32;
    // A failure that left no shell code behind must still read as one.
    if (!result.ok && result.shellCode > 32)
        result.shellCode = 0;
    return result;
}

namespace {

std::wstring FileNameOf(HMODULE module)
{
    // The path may exceed MAX_PATH; a result that fills the buffer may have been cut.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return std::wstring();
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768)
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::wstring ModuleFileName(const std::wstring& moduleName)
{
    return FileNameOf(::GetModuleHandleW(moduleName.c_str()));
}

std::wstring ModuleFileNameContaining(const void* address)
{
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return std::wstring();
    return FileNameOf(module);
}

void PinModuleContaining(const void* address)
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCWSTR>(address), &module);
}

std::wstring ProcessCommandLine()
{
    const wchar_t* line = ::GetCommandLineW();
    return line ? std::wstring(line) : std::wstring();
}

uint32_t CurrentProcessId()
{
    return ::GetCurrentProcessId();
}

}  // namespace platform
