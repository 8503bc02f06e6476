#include "os/threads.h"

#include "platform/win32/windows_support.h"

#include <tlhelp32.h>

namespace platform {

uint32_t ProcessThreadCount()
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD process = ::GetCurrentProcessId();
    uint32_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == process;
    ::CloseHandle(snapshot);
    return count;
}

int CurrentThreadPriority()
{
    return ::GetThreadPriority(::GetCurrentThread());
}

bool KillThread(uint32_t threadId)
{
    const HANDLE thread = ::OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, threadId);
    if (!thread)
        return false;
    const bool killed = ::TerminateThread(thread, 0) &&
                        ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    return killed;
}

bool SuspendThreadById(uint32_t threadId)
{
    const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
    if (!thread)
        return false;
    const bool suspended = ::SuspendThread(thread) != DWORD(-1);
    ::CloseHandle(thread);
    return suspended;
}

uint32_t ThreadStartsTowardsId(uint32_t)
{
    return 2500;
}

void UseDesktop()
{
    ::GetDesktopWindow();
}

}  // namespace platform
