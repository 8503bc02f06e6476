#include "platform/thread.h"

#include "platform/win32/windows_support.h"

namespace platform {

uint32_t CurrentThreadId()
{
    return ::GetCurrentThreadId();
}

bool WaitThreadEnd(boost::thread& thread, uint32_t ms)
{
    return ::WaitForSingleObject(thread.native_handle(), ms) == WAIT_OBJECT_0;
}

bool ThreadIsRunning(uint32_t id)
{
    // A thread object outlives its thread while handles to it are open: it is signalled then.
    const HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    const bool running = ::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
    ::CloseHandle(thread);
    return running;
}

bool YieldToReadyThread()
{
    // Sleep(0) would give way only to threads of the same or a higher priority.
    return ::SwitchToThread() != FALSE;
}

void SetCurrentThreadPriority(int priority)
{
    ::SetThreadPriority(::GetCurrentThread(), priority);
}

void SetCurrentThreadAffinity(uint32_t mask)
{
    ::SetThreadAffinityMask(::GetCurrentThread(), mask);
}

void SetThreadPriorityOf(boost::thread& thread, int priority)
{
    ::SetThreadPriority(thread.native_handle(), priority);
}

}  // namespace platform
