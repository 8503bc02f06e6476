#include "os/threads.h"

#include "platform/posix/posix_support.h"
#include "platform/time_text.h"

#include <dirent.h>
#include <sched.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

extern char** environ;

// The leak check a normal exit runs under LeakSanitizer; absent without it.
extern "C" [[gnu::weak]] void __lsan_do_leak_check();


namespace platform {

uint32_t ProcessThreadCount()
{
    uint32_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

int CurrentThreadPriority()
{
    return 0;  // THREAD_PRIORITY_NORMAL: see SetCurrentThreadPriority
}

// There is no desktop to connect to.
void UseDesktop() {}

bool KillThread(uint32_t)
{
    return false;
}

namespace {

// Runs as a process of its own in this one's memory and ends at once: it takes an id and frees
// it again. It touches nothing, not even the sanitizers' records of this process.
__attribute__((no_sanitize("address", "undefined"))) int EndAtOnce(void*)
{
    return 0;
}

}  // namespace

uint32_t ThreadStartsTowardsId(uint32_t id)
{
    // The kernel hands ids out in turn and goes round at pid_max: ids are taken by processes that
    // end at once until the one just before id has gone, so that the next thread is likely to get
    // it (other processes of the machine take ids too). An id space too large to go round within
    // the bound gives up.
    constexpr uint32_t kMostTaken = 150000;
    constexpr uint32_t kCloseBelow = 8;
    alignas(16) static char stack[64 * 1024];
    for (uint32_t i = 0; i < kMostTaken; ++i) {
        const pid_t child = ::clone(EndAtOnce, stack + sizeof(stack), CLONE_VM | SIGCHLD, nullptr);
        if (child < 0)
            return 0;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const uint32_t taken = static_cast<uint32_t>(child);
        if (taken < id && id - taken <= kCloseBelow)
            return 2 * kCloseBelow;
    }
    return 0;
}

bool SuspendThreadById(uint32_t)
{
    return false;
}

}  // namespace platform
