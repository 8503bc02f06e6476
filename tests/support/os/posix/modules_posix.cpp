#include "os/modules.h"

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

bool LoadModuleFile(const std::wstring& path)
{
    return ::dlopen(posix::ModuleToLoad(path).c_str(), RTLD_NOW) != nullptr;
}

void* ModuleSymbol(const std::wstring& module, const char* name)
{
    // The reference stays, as LoadLibrary's does.
    void* h = ::dlopen(posix::ModuleToLoad(module).c_str(), RTLD_NOW);
    return h ? ::dlsym(h, name) : nullptr;
}

bool UnloadModule(const std::wstring& name)
{
    const std::string path = posix::LoadedModulePath(posix::NativeModulePath(name));
    void* h = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    ::dlclose(h);  // the reference taken just now
    return ::dlclose(h) == 0;
}

bool IsModuleLoaded(const std::wstring& name)
{
    return !posix::LoadedModulePath(posix::NativeModulePath(name)).empty();
}

}  // namespace platform
