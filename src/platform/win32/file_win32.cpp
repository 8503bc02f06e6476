#include "platform/file.h"

#include "platform/win32/windows_support.h"

namespace platform {

Handle OpenSharedAppend(const std::wstring& path)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                             FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool Append(Handle file, const void* data, size_t size)
{
    // Appends through separate handles are not atomic everywhere (Wine moves to the end and then
    // writes), so every writer, in this process or another, takes a lock on a byte range far
    // beyond any real end of file, and writes at the end while it holds it.
    static CRITICAL_SECTION inProcess;
    static const bool initialised = (::InitializeCriticalSectionAndSpinCount(&inProcess, 1024),
                                     true);
    (void)initialised;
    ::EnterCriticalSection(&inProcess);
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    LARGE_INTEGER zero = {};
    DWORD written = 0;
    const bool ok = ::SetFilePointerEx(file, zero, nullptr, FILE_END) &&
                    ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
                    written == size;
    if (locked)
        ::UnlockFileEx(file, 0, 1, 0, &at);
    ::LeaveCriticalSection(&inProcess);
    return ok;
}

void DebugOutput(const std::wstring& text)
{
    ::OutputDebugStringW(text.c_str());
}

std::filesystem::path FileSystemPath(const std::wstring& path)
{
    return std::filesystem::path(path);
}

}  // namespace platform
