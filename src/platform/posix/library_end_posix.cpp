// The shared library's end, in place of the DLL's process-detach notification. The library is
// pinned before a handler is registered, so this runs for a handler only when the process ends
// by exit(). Unlike on Windows the client's other threads may still run then, releasing regions
// or creating and destroying proxies: the handler must be safe beside them.
#include "platform/process_end.h"

namespace {
[[gnu::destructor]] void AtLibraryEnd()
{
    platform::OnProcessEnd();
}
}  // namespace
