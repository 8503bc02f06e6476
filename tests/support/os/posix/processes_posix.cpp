#include "os/processes.h"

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

namespace {

constexpr uint32_t kKillWaitMs = 10000;

// Splits arguments by the rules of the Windows C runtime, which the test programs' own argument
// reading follows there: blanks separate outside quotes, 2n backslashes before a quote are n and
// the quote opens or closes, 2n+1 are n and a literal quote, other backslashes are themselves.
std::vector<std::wstring> SplitArguments(const std::wstring& s, size_t i)
{
    std::vector<std::wstring> args;
    const auto blank = [&](size_t k) { return s[k] == L' ' || s[k] == L'\t'; };
    for (;;) {
        while (i < s.size() && blank(i))
            ++i;
        if (i >= s.size())
            return args;
        std::wstring arg;
        bool quoted = false;
        while (i < s.size() && (quoted || !blank(i))) {
            size_t backslashes = 0;
            while (i < s.size() && s[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < s.size() && s[i] == L'"') {
                arg.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 0)
                    quoted = !quoted;
                else
                    arg += L'"';
                ++i;
            } else {
                arg.append(backslashes, L'\\');
                if (i < s.size() && (quoted || !blank(i)))
                    arg += s[i++];
            }
        }
        args.push_back(std::move(arg));
    }
}

// Starts file with the parameters split into its arguments, sharing this process's output.
pid_t StartProcess(const std::wstring& file, const std::wstring& parameters)
{
    std::vector<std::string> texts{WideToUtf8(file)};
    for (const std::wstring& arg : SplitArguments(parameters, 0))
        texts.push_back(WideToUtf8(arg));
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const std::string program = posix::NativeProgramPath(file);
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid
                                                                                            : 0;
}

// The exit code, or -1 when it did not exit by itself.
int WaitExitCode(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t PidOf(void* process)
{
    return static_cast<pid_t>(reinterpret_cast<intptr_t>(process));
}

}  // namespace

int RunProcess(const std::wstring& file, const std::wstring& parameters)
{
    const pid_t pid = StartProcess(file, parameters);
    return pid ? WaitExitCode(pid) : -1;
}

ChildProcess ChildProcess::Start(const std::wstring& file, const std::wstring& parameters)
{
    ChildProcess child;
    if (const pid_t pid = StartProcess(file, parameters))
        child.m_process = reinterpret_cast<void*>(intptr_t(pid));
    return child;
}

bool ChildProcess::Running() const
{
    if (!m_process)
        return false;
    // Looked at, not reaped: the process stays ours to wait for until Kill.
    siginfo_t info = {};
    return ::waitid(P_PID, id_t(PidOf(m_process)), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool ChildProcess::Kill()
{
    if (!m_process)
        return false;
    const pid_t pid = PidOf(std::exchange(m_process, nullptr));
    // Unreaped, an ended process keeps its id: the signal cannot reach another one.
    ::kill(pid, SIGKILL);
    for (uint32_t waited = 0;; waited += 10) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return true;
        if ((ended < 0 && errno != EINTR) || waited >= kKillWaitMs)
            return false;
        SleepMs(10);
    }
}

std::vector<std::wstring> SystemArguments(const std::wstring& commandLine)
{
    // The program's name is read up to a blank, or quoted up to the next quote, backslashes
    // and all; the arguments follow by the runtime's rules.
    size_t i = 0;
    std::wstring program;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t close = commandLine.find(L'"', 1);
        program = commandLine.substr(1, close == std::wstring::npos ? close : close - 1);
        i = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t')
            ++i;
        program = commandLine.substr(0, i);
    }
    std::vector<std::wstring> args{program};
    for (std::wstring& arg : SplitArguments(commandLine, i))
        args.push_back(std::move(arg));
    return args;
}

namespace {

// Threads of this process other than the calling one.
int OtherThreads()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count - 1;
}

}  // namespace

void EndProcessOnceAlone(int exitCode, uint32_t waitMs)
{
    for (uint32_t waited = 0; waited < waitMs && OtherThreads() > 0; waited += 10)
        SleepMs(10);
    // Leaks are still looked for, though no other clean-up runs.
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

bool SuspendProcess(uint32_t processId)
{
    return ::kill(pid_t(processId), SIGSTOP) == 0;
}

bool ResumeProcess(uint32_t processId)
{
    return ::kill(pid_t(processId), SIGCONT) == 0;
}

}  // namespace platform
