// Files the log writes to, the debugger for lines that have no file to go to, and paths for the
// standard library's file functions.
#ifndef DETPROXY_PLATFORM_FILE_H
#define DETPROXY_PLATFORM_FILE_H

#include "platform/handle.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// An append-only file shared with other writers; each Append lands as one unbroken piece.
// Null when the file cannot be opened.
Handle OpenSharedAppend(const std::wstring& path);
bool Append(Handle file, const void* data, size_t size);
// Wide text to the debugger.
void DebugOutput(const std::wstring& text);
// A path as the proxy writes it (a backslash separates, as a slash does) for std::filesystem
// and the file streams, which on POSIX take a backslash for part of a name.
std::filesystem::path FileSystemPath(const std::wstring& path);

}  // namespace platform

#endif
