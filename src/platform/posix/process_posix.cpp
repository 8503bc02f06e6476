#include "platform/process.h"

#include "platform/posix/posix_support.h"
#include "platform/time_text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// The codes ShellExecute gives the same failures; anything else is a failure without one.
int ShellCode(int error)
{
    switch (error) {
    case ENOENT: return 2;   // SE_ERR_FNF
    case ENOTDIR: return 3;  // SE_ERR_PNF
    case EACCES: return 5;   // SE_ERR_ACCESSDENIED
    case ENOMEM: return 8;   // SE_ERR_OOM
    case ENOEXEC: return 11; // ERROR_BAD_FORMAT
    default: return 0;
    }
}

// Reaps the service once it ends, so that a client that runs for long gathers no zombies; the
// thread lives as long as the service, which outlives its proxy by moments.
void ReapWhenEnded(pid_t pid)
{
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the zombie stays until this process ends.
    }
}

}  // namespace

LaunchResult LaunchHidden(const std::wstring& file, const std::wstring& parameters)
{
    // A program has no command line here, only arguments, and a Windows command line cannot be
    // rebuilt from them (the service wants its directory in quotes, its numbers without): the
    // parameters go over whole, as the one argument, and ProcessCommandLine gives them back.
    // The program's own name goes as the proxy wrote it.
    const std::string program = posix::NativeProgramPath(file);
    std::string name = WideToUtf8(file);
    std::string text = WideToUtf8(parameters);
    char* argv[] = {name.data(), parameters.empty() ? nullptr : text.data(), nullptr};

    // Hidden: no terminal input or output (a test runner would wait for output that the
    // service holds open), a process group of its own that the client's terminal does not
    // signal, and the default signal handling whatever the client set up.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &files, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&files);

    LaunchResult result;
    result.ok = error == 0;
    result.shellCode = result.ok ? 42 : ShellCode(error);  // above 32, as for the shell's success
    if (result.ok)
        ReapWhenEnded(pid);
    return result;
}

std::wstring ModuleFileName(const std::wstring& moduleName)
{
    if (!moduleName.empty()) {
        const std::string module = posix::LoadedModulePath(posix::NativeModulePath(moduleName));
        if (!module.empty())
            return posix::ProxyModulePath(module);
    }
    const std::string exe = posix::ExecutablePath();
    return exe.empty() ? std::wstring() : posix::ProxyProgramPath(exe);
}

std::wstring ModuleFileNameContaining(const void* address)
{
    Dl_info info = {};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return std::wstring();
    return posix::ProxyModulePath(info.dli_fname);
}

void PinModuleContaining(const void* address)
{
    Dl_info info = {};
    if (::dladdr(address, &info) && info.dli_fname && *info.dli_fname)
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::wstring ProcessCommandLine()
{
    // The program as Windows would name it, quoted, then the arguments, each after a blank: for
    // a program started by LaunchHidden, the parameters exactly as written.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::wstring line = L"\"" + posix::ProxyProgramPath(posix::ExecutablePath()) + L"\"";
    size_t start = all.find('\0');  // past the program's own argument
    while (start != std::string::npos && start + 1 < all.size()) {
        const size_t end = all.find('\0', start + 1);
        line += L" " + Utf8ToWide(all.substr(start + 1, end - start - 1));
        start = end;
    }
    return line;
}

uint32_t CurrentProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

}  // namespace platform
