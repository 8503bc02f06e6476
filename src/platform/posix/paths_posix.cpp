#include "platform/posix/posix_support.h"

#include "platform/time_text.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace platform::posix {

namespace {

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

size_t NameStart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::wstring WithBackslashes(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return Utf8ToWide(path);
}

std::string FullPath(const std::string& path)
{
    char* full = ::realpath(path.c_str(), nullptr);
    if (!full)
        return path;
    std::string result(full);
    std::free(full);
    return result;
}

}  // namespace

std::string NativePath(const std::wstring& path)
{
    std::string native = WideToUtf8(path);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

std::string NativeModulePath(const std::wstring& path)
{
    std::string native = NativePath(path);
    if (!EndsWith(native, ".dll"))
        return native;
    const size_t name = NameStart(native);
    return native.substr(0, name) + "lib" + native.substr(name, native.size() - name - 4) + ".so";
}

std::string NativeProgramPath(const std::wstring& path)
{
    std::string native = NativePath(path);
    if (EndsWith(native, ".exe"))
        native.resize(native.size() - 4);
    return native;
}

std::wstring ProxyModulePath(const std::string& path)
{
    const size_t name = NameStart(path);
    if (path.compare(name, 3, "lib") != 0 || !EndsWith(path, ".so") || path.size() - name <= 6)
        return WithBackslashes(path);
    return WithBackslashes(path.substr(0, name) + path.substr(name + 3, path.size() - name - 6) +
                           ".dll");
}

std::wstring ProxyProgramPath(const std::string& path)
{
    return WithBackslashes(path + ".exe");
}

std::string ExecutablePath()
{
    // The link's length is not known beforehand: a result that fills the buffer may be cut.
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (size_t(n) < buffer.size())
            return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string LoadedModulePath(const std::string& modulePath)
{
    struct Search
    {
        std::string wanted;
        bool byName;
        std::string found;
    } search{modulePath, modulePath.find('/') == std::string::npos, {}};
    if (!search.byName)
        search.wanted = FullPath(modulePath);
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // The executable has an empty name, the vDSO one without a folder.
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.find('/') == std::string::npos)
                return 0;
            const std::string full = FullPath(path);
            const bool match = s->byName ? full.compare(NameStart(full), std::string::npos,
                                                        s->wanted) == 0
                                         : full == s->wanted;
            if (!match)
                return 0;
            s->found = full;
            return 1;
        },
        &search);
    return search.found;
}

std::string ModuleToLoad(const std::wstring& module)
{
    const std::string native = NativeModulePath(module);
    if (native.find('/') != std::string::npos)
        return native;
    const std::string exe = ExecutablePath();
    const std::string beside = exe.substr(0, NameStart(exe)) + native;
    return ::access(beside.c_str(), F_OK) == 0 ? beside : native;
}

}  // namespace platform::posix
