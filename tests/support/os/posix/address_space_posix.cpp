#include "os/address_space.h"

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

void CrowdAddressSpace(uint32_t holeBytes)
{
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void* hole = ::mmap(nullptr, holeBytes, PROT_NONE, flags, -1, 0);
    for (size_t size = size_t(1) << 30; size >= 0x10000; size >>= 1)
        while (::mmap(nullptr, size, PROT_NONE, flags, -1, 0) != MAP_FAILED)
            ;
    if (hole != MAP_FAILED)
        ::munmap(hole, holeBytes);
}

namespace {
// The shared mappings of the process, as /proc lists them: the regions' views are those.
template <class Visit>
void ForEachSharedMapping(Visit visit)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3)
            continue;
        if (perms[3] == 's' && !visit(start, end))
            return;
    }
}
}  // namespace

uint64_t MappedViewBytes()
{
    uint64_t bytes = 0;
    ForEachSharedMapping([&](unsigned long long start, unsigned long long end) {
        bytes += end - start;
        return true;
    });
    return bytes;
}

MappedView MappedViewContaining(const void* address)
{
    const auto at = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address));
    MappedView view;
    ForEachSharedMapping([&](unsigned long long start, unsigned long long end) {
        if (at < start || at >= end)
            return true;
        view.base = reinterpret_cast<const void*>(uintptr_t(start));
        view.size = end - start;
        return false;
    });
    return view;
}

}  // namespace platform
