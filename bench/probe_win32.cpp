#include "probe.h"

#include "platform/win32/windows_support.h"


namespace bench {

int64_t ClockTicks()
{
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t ClockTicksPerSecond()
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& t) {
        return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return double(ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns units
}

uint64_t ProcessCommittedBytes()
{
    uint64_t committed = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* at = nullptr;
         ::VirtualQuery(at, &info, sizeof(info)) == sizeof(info) && info.RegionSize > 0;) {
        if (info.State == MEM_COMMIT)
            committed += info.RegionSize;
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at)
            break;  // the top of the address space
        at = next;
    }
    return committed;
}

}  // namespace bench
