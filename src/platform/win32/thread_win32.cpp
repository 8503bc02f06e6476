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
