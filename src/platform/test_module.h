// Module operations only tests use: what a client does that unloads a library.
#ifndef DETPROXY_PLATFORM_TEST_MODULE_H
#define DETPROXY_PLATFORM_TEST_MODULE_H

#include <string>

namespace platform {
// Drops one load reference of a loaded module; false when it is not loaded.
bool UnloadModule(const std::wstring& name);
bool IsModuleLoaded(const std::wstring& name);
}  // namespace platform

#endif
