#include "os/modules.h"

#include "platform/win32/windows_support.h"


namespace platform {

bool LoadModuleFile(const std::wstring& path)
{
    return ::LoadLibraryW(path.c_str()) != nullptr;
}

void* ModuleSymbol(const std::wstring& module, const char* name)
{
    HMODULE h = ::LoadLibraryW(module.c_str());
    return h ? reinterpret_cast<void*>(::GetProcAddress(h, name)) : nullptr;
}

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
