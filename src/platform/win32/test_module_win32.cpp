#include "platform/test_module.h"

#include "platform/win32/windows_support.h"

namespace platform {

bool UnloadModule(const std::wstring& name)
{
    HMODULE module = ::GetModuleHandleW(name.c_str());
    return module && ::FreeLibrary(module);
}

bool IsModuleLoaded(const std::wstring& name)
{
    return ::GetModuleHandleW(name.c_str()) != nullptr;
}

}  // namespace platform
