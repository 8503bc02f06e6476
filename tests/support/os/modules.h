// Loading and unloading modules, as a plug-in host does.
// Test-only operating-system services: never built into the DLL or the simulator.
#ifndef DETPROXY_TEST_OS_MODULES_H
#define DETPROXY_TEST_OS_MODULES_H

#include <string>

namespace platform {

// Loads a module by path; false on failure. Places the driver module the proxy looks for.
bool LoadModuleFile(const std::wstring& path);
// The address of an exported symbol of a module (loaded on demand), or null.
void* ModuleSymbol(const std::wstring& module, const char* name);
// Drops one load reference of a loaded module; false when it is not loaded.
bool UnloadModule(const std::wstring& name);
bool IsModuleLoaded(const std::wstring& name);

}  // namespace platform

#endif
