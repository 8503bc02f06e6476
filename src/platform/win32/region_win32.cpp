#include "platform/region.h"

#include "platform/win32/windows_support.h"

namespace platform {

CreateRegionResult CreateNamedRegion(const std::wstring& name, uint32_t size)
{
    HANDLE handle = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                         name.c_str());
    // Read before anything else can overwrite it.
    const bool alreadyExists = ::GetLastError() == ERROR_ALREADY_EXISTS;
    return CreateRegionResult{ScopedHandle(handle), alreadyExists};
}

Handle OpenNamedRegion(const std::wstring& name)
{
    return ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
}

void* MapRegion(Handle region, uint32_t* error)
{
    void* view = ::MapViewOfFile(region, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view && error)
        *error = ::GetLastError();
    return view;
}

bool IsOutOfAddressSpace(uint32_t mapError)
{
    return mapError == ERROR_NOT_ENOUGH_MEMORY;
}

void UnmapRegion(void* view)
{
    if (view)
        ::UnmapViewOfFile(view);
}

}  // namespace platform
