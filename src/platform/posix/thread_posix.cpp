#include "platform/thread.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

uint32_t CurrentThreadId()
{
    // The kernel's id, unique in the system while the thread lives, as a Windows thread id is.
    return static_cast<uint32_t>(::gettid());
}

bool WaitThreadEnd(boost::thread& thread, uint32_t ms)
{
    // The caller's own interruption state must not end the wait with an exception.
    boost::this_thread::disable_interruption noInterruption;
    return thread.try_join_for(boost::chrono::milliseconds(ms));
}

bool ThreadIsRunning(uint32_t id)
{
    // Signal 0 checks only that the thread of this process is there; a thread that has ended
    // is gone from the kernel at once (no joinable remains of it there).
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id), 0) == 0)
        return true;
    return errno != ESRCH;
}

bool YieldToReadyThread()
{
    ::sched_yield();
    return true;
}

// A thread of the normal scheduling class has no priority of its own that an unprivileged
// process may raise, so priorities are not set: every thread runs at the normal one.
void SetCurrentThreadPriority(int) {}

void SetThreadPriorityOf(boost::thread&, int) {}

void SetCurrentThreadAffinity(uint32_t mask)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int cpu = 0; cpu < 32; ++cpu)
        if (mask & (1u << cpu))
            CPU_SET(cpu, &cpus);
    ::sched_setaffinity(0, sizeof(cpus), &cpus);
}

}  // namespace platform
