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

void CrowdAddressSpace(uint32_t holeBytes)
{
    void* hole = ::VirtualAlloc(nullptr, holeBytes, MEM_RESERVE, PAGE_NOACCESS);
    for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000; size >>= 1)
        while (::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
            ;
    if (hole)
        ::VirtualFree(hole, 0, MEM_RELEASE);
}

}  // namespace platform
