#include "platform/thread.h"

#include "platform/win32/windows_support.h"

#include <initializer_list>

namespace platform {

uint32_t CurrentThreadId()
{
    return ::GetCurrentThreadId();
}

bool WaitThreadEnd(boost::thread& thread, uint32_t ms)
{
    return ::WaitForSingleObject(thread.native_handle(), ms) == WAIT_OBJECT_0;
}

namespace {

uint64_t CreationTimeOf(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// The calling thread's creation time, kept in two thread-local slots of the system (its two
// halves, so that one layout serves both widths): nothing is allocated per thread, so nothing is
// left to free when a thread is ended from outside, and the slots serve also under the loader
// lock. A creation time's upper half is never 0, so 0 there means not read yet.
struct CreationSlots
{
    DWORD low = ::TlsAlloc();
    DWORD high = ::TlsAlloc();
    bool Usable() const { return low != TLS_OUT_OF_INDEXES && high != TLS_OUT_OF_INDEXES; }
    // At the module's unloading, so that a host loading it again and again runs out of none;
    // a lock entered after that reads the time each time.
    ~CreationSlots()
    {
        for (DWORD* slot : {&low, &high})
            if (*slot != TLS_OUT_OF_INDEXES) {
                ::TlsFree(*slot);
                *slot = TLS_OUT_OF_INDEXES;
            }
    }
};

uint64_t CurrentCreationTime()
{
    static CreationSlots slots;
    if (!slots.Usable())
        return CreationTimeOf(::GetCurrentThread());
    // TlsGetValue leaves the last error at 0 on success: the caller's must stay as it was.
    const DWORD lastError = ::GetLastError();
    const auto high = reinterpret_cast<uintptr_t>(::TlsGetValue(slots.high));
    uint64_t created = 0;
    if (high != 0) {
        created = (uint64_t{high} << 32) | reinterpret_cast<uintptr_t>(::TlsGetValue(slots.low));
    } else {
        created = CreationTimeOf(::GetCurrentThread());
        if ((created >> 32) != 0) {
            ::TlsSetValue(slots.low, reinterpret_cast<void*>(uintptr_t(created & 0xFFFFFFFFu)));
            ::TlsSetValue(slots.high, reinterpret_cast<void*>(uintptr_t(created >> 32)));
        }
    }
    ::SetLastError(lastError);
    return created;
}

}  // namespace

ThreadIdentity CurrentThreadIdentity()
{
    return {::GetCurrentThreadId(), CurrentCreationTime()};
}

bool ThreadIsRunning(const ThreadIdentity& who)
{
    // An id is valid only while its thread exists: once it has ended, the system may hand the id
    // to a new thread of any process, whose creation time is its own. A thread object outlives
    // its thread while handles to it are open: it is signalled then.
    const HANDLE thread =
        ::OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, who.id);
    if (!thread)
        return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    bool running = ::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT &&
                   ::GetProcessIdOfThread(thread) == ::GetCurrentProcessId();
    if (running && who.created != 0) {
        const uint64_t created = CreationTimeOf(thread);
        running = created == 0 || created == who.created;
    }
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
