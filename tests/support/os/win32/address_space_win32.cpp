#include "os/address_space.h"

#include "platform/win32/windows_support.h"


namespace platform {

void CrowdAddressSpace(uint32_t holeBytes)
{
    void* hole = ::VirtualAlloc(nullptr, holeBytes, MEM_RESERVE, PAGE_NOACCESS);
    for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000; size >>= 1)
        while (::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
            ;
    if (hole)
        ::VirtualFree(hole, 0, MEM_RELEASE);
}

void ReserveAddressSpaceBelow(uint64_t limit)
{
    constexpr uintptr_t kGranularity = 0x10000;
    uintptr_t at = kGranularity;
    MEMORY_BASIC_INFORMATION info;
    while (at < limit && ::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info))) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
        const uintptr_t next = base + info.RegionSize;
        if (info.State == MEM_FREE) {
            const uintptr_t start = (base + kGranularity - 1) & ~(kGranularity - 1);
            const uintptr_t end = (next < limit ? next : uintptr_t(limit)) & ~(kGranularity - 1);
            if (end > start)
                ::VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESERVE,
                               PAGE_NOACCESS);
        }
        if (next <= at)
            break;
        at = next;
    }
}

namespace {

// Calls visit for every range of the address space, from the bottom up, until it returns false.
template <class Visit>
void WalkAddressSpace(const uint8_t* from, Visit visit)
{
    MEMORY_BASIC_INFORMATION range{};
    for (const uint8_t* at = from; ::VirtualQuery(at, &range, sizeof(range)) == sizeof(range);) {
        if (!visit(range))
            return;
        const uint8_t* next = static_cast<const uint8_t*>(range.BaseAddress) + range.RegionSize;
        if (next <= at)
            return;  // the top of the address space
        at = next;
    }
}

}  // namespace

uint64_t MappedViewBytes()
{
    uint64_t bytes = 0;
    WalkAddressSpace(nullptr, [&](const MEMORY_BASIC_INFORMATION& range) {
        if (range.State != MEM_FREE && range.Type == MEM_MAPPED)
            bytes += range.RegionSize;
        return true;
    });
    return bytes;
}

MappedView MappedViewContaining(const void* address)
{
    MEMORY_BASIC_INFORMATION range{};
    if (::VirtualQuery(address, &range, sizeof(range)) != sizeof(range) ||
        range.State == MEM_FREE || range.Type != MEM_MAPPED)
        return {};
    MappedView view{range.AllocationBase, 0};
    WalkAddressSpace(static_cast<const uint8_t*>(range.AllocationBase),
                     [&](const MEMORY_BASIC_INFORMATION& r) {
                         if (r.AllocationBase != view.base || r.State == MEM_FREE)
                             return false;
                         view.size += r.RegionSize;
                         return true;
                     });
    return view;
}

}  // namespace platform
