// What the POSIX backend's files share: the objects behind its handles, and the mapping between
// the proxy's paths and names and this system's.
#ifndef DETPROXY_PLATFORM_POSIX_POSIX_SUPPORT_H
#define DETPROXY_PLATFORM_POSIX_POSIX_SUPPORT_H

#include <string>

namespace platform::posix {

// Every handle of this backend points to one of these; CloseSystemHandle deletes it, so a
// handle closed twice is a double delete that the sanitizers report, not a stray close of a
// descriptor the system has handed out again.
class HandleObject
{
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject() = default;
};

// The proxy, its simulator and its tests write paths the Windows way: a backslash separates
// (as does a slash), the driver module is "KelSys.dll" and the service "Davrel.exe". Here a
// backslash is always a separator (a file name cannot hold one), the shared library X.dll is
// libX.so and the program X.exe is X. Paths handed back take the proxy's form again, so that
// its own path functions, which split at backslashes, can take them apart.
std::string NativePath(const std::wstring& path);         // separators only
std::string NativeModulePath(const std::wstring& path);   // and X.dll as libX.so
std::string NativeProgramPath(const std::wstring& path);  // and X.exe as X
std::wstring ProxyModulePath(const std::string& path);    // a loaded module's path, X.dll
std::wstring ProxyProgramPath(const std::string& path);   // a program's path, X.exe

// This process's executable, or empty.
std::string ExecutablePath();
// The path of a loaded module whose file is modulePath (a native path: the file name alone
// matches a module of that name in any folder), or empty when none is loaded.
std::string LoadedModulePath(const std::string& modulePath);
// A module's native path for loading it: a bare file name is looked for beside the
// executable first, as Windows does.
std::string ModuleToLoad(const std::wstring& module);

}  // namespace platform::posix

#endif
