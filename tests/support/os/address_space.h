// The address space: the mapped views the process holds (the shared regions among them), and
// crowding it as a long-running 32-bit host would have it.
// Test-only operating-system services: never built into the DLL or the simulator.
#ifndef DETPROXY_TEST_OS_ADDRESS_SPACE_H
#define DETPROXY_TEST_OS_ADDRESS_SPACE_H

#include <cstdint>

namespace platform {

// Reserves every free range of the address space but one of holeBytes, as a crowded 32-bit
// process would have it: a mapping of up to that size still fits, a new thread's stack does not.
void CrowdAddressSpace(uint32_t holeBytes);

// Bytes of the address space in views of mappings (the shared regions among them), found by
// walking the address space; Wine marks such views as mapped, as Windows does.
uint64_t MappedViewBytes();
// The mapped view that holds address: its start and size; size 0 when address lies in none.
struct MappedView
{
    const void* base = nullptr;
    uint64_t size = 0;
};
MappedView MappedViewContaining(const void* address);

}  // namespace platform

#endif
