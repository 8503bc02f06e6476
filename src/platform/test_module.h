// Module operations only tests use: what a client does that unloads a library.
#ifndef DETPROXY_PLATFORM_TEST_MODULE_H
#define DETPROXY_PLATFORM_TEST_MODULE_H

#include <string>

namespace platform {
// Drops one load reference of a loaded module; false when it is not loaded.
bool UnloadModule(const std::wstring& name);
bool IsModuleLoaded(const std::wstring& name);
// Reserves every free range of the address space but one of holeBytes, as a crowded 32-bit
// process would have it: a mapping of up to that size still fits, a new thread's stack does not.
void CrowdAddressSpace(uint32_t holeBytes);
}  // namespace platform

#endif
