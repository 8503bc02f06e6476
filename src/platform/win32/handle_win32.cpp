#include "platform/handle.h"

#include "platform/win32/windows_support.h"

namespace platform {

void CloseSystemHandle(Handle handle)
{
    if (handle)
        ::CloseHandle(handle);
}

}  // namespace platform
