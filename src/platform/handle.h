// System handles.
#ifndef DETPROXY_PLATFORM_HANDLE_H
#define DETPROXY_PLATFORM_HANDLE_H

namespace platform {

using Handle = void*;  // null is no handle

// Null is ignored.
void CloseSystemHandle(Handle handle);

}  // namespace platform

#endif
