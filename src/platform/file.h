// Files the log writes to, and the debugger for lines that have no file to go to.
#ifndef DETPROXY_PLATFORM_FILE_H
#define DETPROXY_PLATFORM_FILE_H

#include "platform/handle.h"

#include <cstddef>
#include <string>

namespace platform {

// An append-only file shared with other writers; each Append lands as one unbroken piece.
// Null when the file cannot be opened.
Handle OpenSharedAppend(const std::wstring& path);
bool Append(Handle file, const void* data, size_t size);
// Wide text to the debugger.
void DebugOutput(const std::wstring& text);

}  // namespace platform

#endif
