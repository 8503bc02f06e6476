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
