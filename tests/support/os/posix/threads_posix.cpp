#include "os/threads.h"

#include "platform/posix/posix_support.h"
#include "platform/time_text.h"

#include <dirent.h>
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

bool SuspendThreadById(uint32_t)
{
    return false;
}

}  // namespace platform
