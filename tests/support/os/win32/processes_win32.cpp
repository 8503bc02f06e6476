#include "os/processes.h"

#include "platform/win32/windows_support.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace platform {

namespace {

constexpr UINT kKilledExitCode = 9;
constexpr DWORD kKillWaitMs = 10000;

// The command line is the quoted file, a blank, then the parameters. Null when it cannot start.
// With a startup record naming standard handles, those handles are inherited.
HANDLE StartProcess(const std::wstring& file, const std::wstring& parameters,
                    STARTUPINFOW* handles = nullptr)
{
    std::wstring line = L"\"" + file + L"\" " + parameters;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, handles ? TRUE : FALSE, 0,
                          nullptr, nullptr, handles ? handles : &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

int WaitForExitCode(HANDLE process)
{
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return static_cast<int>(code);
}

// A file the child writes into and this process reads back; deleted once both have closed it.
HANDLE InheritableScratchFile()
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t path[MAX_PATH + 1] = {};
    if (!::GetTempPathW(MAX_PATH, folder) || !::GetTempFileNameW(folder, L"out", 0, path))
        return INVALID_HANDLE_VALUE;
    return ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                         nullptr);
}

// A standard input that is always at its end.
HANDLE InheritableNullInput()
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
}

std::string ReadWhole(HANDLE file)
{
    std::string text;
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace

int RunProcess(const std::wstring& file, const std::wstring& parameters)
{
    HANDLE process = StartProcess(file, parameters);
    return process ? WaitForExitCode(process) : -1;
}

DebuggerOutput RunWithDebugOutput(const std::wstring& file, const std::wstring& parameters,
                               uint32_t waitMs)
{
    DebuggerOutput output;
    std::wstring line = L"\"" + file + L"\" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // Only this process is debugged: the services it starts run on their own.
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE,
                          DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &info))
        return output;
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD waited = ::GetTickCount() - start;
        DEBUG_EVENT event{};
        if (waited >= waitMs || !::WaitForDebugEvent(&event, waitMs - waited)) {
            ::TerminateProcess(info.hProcess, kKilledExitCode);
            output.exitCode = -1;
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                ::CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                ::CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            // WaitForDebugEvent, not its Ex form: the text comes as ANSI bytes.
            const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
            std::string bytes(text.nDebugStringLength, '\0');
            SIZE_T read = 0;
            if (::ReadProcessMemory(info.hProcess, text.lpDebugStringData, bytes.data(),
                                    bytes.size(), &read)) {
                bytes.resize(read);
                while (!bytes.empty() && bytes.back() == '\0')
                    bytes.pop_back();
                output.lines.push_back(bytes);
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is the debugger's to pass; any other exception is the
            // program's own to handle.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        default:
            break;
        }
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            output.exitCode = static_cast<int>(event.u.ExitProcess.dwExitCode);
            ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return output;
}

ProcessOutput RunProcessWithOutput(const std::wstring& file, const std::wstring& parameters)
{
    ProcessOutput output;
    // Twice in many runs, on a loaded machine, a program did not start at all (-1 within 16 ms,
    // nothing written): a start that fails is tried again, and the last failure is named.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0)
            ::Sleep(200);
        HANDLE in = InheritableNullInput();
        HANDLE out = InheritableScratchFile();
        HANDLE err = InheritableScratchFile();
        const char* failed = "its standard handles could not be made";
        if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
            err != INVALID_HANDLE_VALUE) {
            STARTUPINFOW si = {};
            si.cb = sizeof(si);
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = in;
            si.hStdOutput = out;
            si.hStdError = err;
            failed = "CreateProcess failed";
            if (HANDLE process = StartProcess(file, parameters, &si)) {
                failed = nullptr;
                started = true;
                output.exitCode = WaitForExitCode(process);
                output.out = ReadWhole(out);
                output.err = ReadWhole(err);
            }
        }
        if (failed)
            output.err = std::string("the program did not start: ") + failed + ", error " +
                         std::to_string(::GetLastError());
        for (HANDLE h : {in, out, err})
            if (h != INVALID_HANDLE_VALUE)
                ::CloseHandle(h);
    }
    return output;
}

ChildProcess ChildProcess::Start(const std::wstring& file, const std::wstring& parameters)
{
    ChildProcess child;
    child.m_process = StartProcess(file, parameters);
    return child;
}

bool ChildProcess::Running() const
{
    return m_process && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

bool ChildProcess::Kill()
{
    if (!m_process)
        return false;
    if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(m_process, kKilledExitCode);
    const bool ended = ::WaitForSingleObject(m_process, kKillWaitMs) == WAIT_OBJECT_0;
    ::CloseHandle(m_process);
    m_process = nullptr;
    return ended;
}

std::vector<std::wstring> SystemArguments(const std::wstring& commandLine)
{
    std::vector<std::wstring> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(commandLine.c_str(), &count);
    if (!argv)
        return args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

namespace {

struct ProcessEnd
{
    int exitCode;
    uint32_t waitMs;
};

// Waits for every other thread of the process; false when one is still running at the deadline.
bool WaitForOtherThreads(DWORD deadline)
{
    const DWORD self = ::GetCurrentThreadId();
    const DWORD process = ::GetCurrentProcessId();
    for (;;) {
        HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return false;
        bool waited = false;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = ::Thread32First(snapshot, &entry); more;
             more = ::Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
                continue;
            HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID);
            if (!thread)
                continue;
            const DWORD now = ::GetTickCount();
            const DWORD left = int32_t(deadline - now) > 0 ? deadline - now : 0;
            const DWORD state = ::WaitForSingleObject(thread, 0);
            if (state == WAIT_TIMEOUT) {
                waited = true;
                if (::WaitForSingleObject(thread, left) == WAIT_TIMEOUT) {
                    ::CloseHandle(thread);
                    ::CloseHandle(snapshot);
                    return false;
                }
            }
            ::CloseHandle(thread);
        }
        ::CloseHandle(snapshot);
        if (!waited)
            return true;  // a pass that found every other thread already ended
    }
}

DWORD WINAPI EndProcessWhenAlone(void* param)
{
    const ProcessEnd end = *static_cast<ProcessEnd*>(param);
    delete static_cast<ProcessEnd*>(param);
    WaitForOtherThreads(::GetTickCount() + end.waitMs);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(end.exitCode));
    return 0;
}

}  // namespace

void EndProcessOnceAlone(int exitCode, uint32_t waitMs)
{
    // Threads killed by the process's end while they still run can crash it under Wine, so the
    // threads that end by themselves once this one has ended are given the time to do so.
    auto* end = new ProcessEnd{exitCode, waitMs};
    HANDLE finisher = ::CreateThread(nullptr, 0, &EndProcessWhenAlone, end, 0, nullptr);
    if (!finisher) {
        delete end;
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
    }
    ::CloseHandle(finisher);
    ::ExitThread(0);
}

namespace {
// Suspends or resumes each thread of the process; false when it had none or one would not.
bool ForEachThreadOf(DWORD id, DWORD(WINAPI* change)(HANDLE))
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    bool any = false, all = true;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != id)
            continue;
        HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        any = true;
        const bool changed = thread && change(thread) != DWORD(-1);
        all = all && changed;
        if (thread)
            ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
    return any && all;
}
}  // namespace

bool SuspendProcess(uint32_t processId)
{
    return ForEachThreadOf(processId, &::SuspendThread);
}

bool ResumeProcess(uint32_t processId)
{
    return ForEachThreadOf(processId, &::ResumeThread);
}

}  // namespace platform
