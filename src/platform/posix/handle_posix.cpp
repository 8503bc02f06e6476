#include "platform/handle.h"

#include "platform/posix/posix_support.h"

namespace platform {

void CloseSystemHandle(Handle handle)
{
    delete static_cast<posix::HandleObject*>(handle);
}

}  // namespace platform
