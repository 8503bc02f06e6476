#include "platform/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// The thread's start time, in clock ticks since boot: field 22 of its stat line, counted after
// the name in parentheses, which may itself hold blanks and parentheses. 0 when unreadable.
uint64_t StartTimeOf(uint32_t id)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/stat", static_cast<unsigned>(id));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char line[1024];
    const ssize_t length = ::read(file, line, sizeof(line) - 1);
    ::close(file);
    if (length <= 0)
        return 0;
    line[length] = '\0';
    const char* field = std::strrchr(line, ')');
    if (!field)
        return 0;
    // After the name come the state (field 3) and the fields up to the start time (22).
    for (int number = 2; number < 22 && field; ++number)
        field = std::strchr(field + 1, ' ');
    if (!field)
        return 0;
    return std::strtoull(field + 1, nullptr, 10);
}

// The calling thread's start time, kept in two thread-specific values (its halves, as pointers
// of either width hold them): nothing to free at a thread's end. A thread-local variable would
// need its own relocation in the code of the static library that the shared one is built from.
struct StartSlots
{
    pthread_key_t low{};
    pthread_key_t high{};
    bool usable = pthread_key_create(&low, nullptr) == 0 && pthread_key_create(&high, nullptr) == 0;
    // At the library's unloading, so that a host loading it again and again runs out of none;
    // a lock entered after that reads the time each time.
    ~StartSlots()
    {
        if (usable) {
            usable = false;
            ::pthread_key_delete(low);
            ::pthread_key_delete(high);
        }
    }
};

}  // namespace

ThreadIdentity CurrentThreadIdentity()
{
    static StartSlots slots;
    const uint32_t id = CurrentThreadId();
    if (!slots.usable)
        return {id, StartTimeOf(id)};
    const auto high = reinterpret_cast<uintptr_t>(::pthread_getspecific(slots.high));
    // 1 above the upper half, so that a start time below 2^32 is told from one not read yet.
    if (high != 0)
        return {id, (uint64_t{high - 1} << 32) |
                        reinterpret_cast<uintptr_t>(::pthread_getspecific(slots.low))};
    const uint64_t started = StartTimeOf(id);
    if (started != 0) {
        ::pthread_setspecific(slots.low, reinterpret_cast<void*>(uintptr_t(started & 0xFFFFFFFFu)));
        ::pthread_setspecific(slots.high, reinterpret_cast<void*>(uintptr_t((started >> 32) + 1)));
    }
    return {id, started};
}

bool ThreadIsRunning(const ThreadIdentity& who)
{
    // Signal 0 checks only that a thread of that id is in this process; a thread that has ended
    // is gone from the kernel at once (no joinable remains of it there). The kernel hands its id
    // to a new thread once the ids have gone round: the start time tells the two apart.
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(who.id), 0) != 0)
        return errno != ESRCH;
    if (who.created == 0)
        return true;
    const uint64_t started = StartTimeOf(who.id);
    // Unreadable: it ended meanwhile, or /proc is not there, where the id alone must do.
    if (started == 0)
        return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(who.id), 0) == 0 ||
               errno != ESRCH;
    return started == who.created;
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
