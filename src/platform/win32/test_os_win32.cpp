#include "platform/test_os.h"

#include "platform/win32/windows_support.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace platform {

// ---- Modules ----

bool LoadModuleFile(const std::wstring& path)
{
    return ::LoadLibraryW(path.c_str()) != nullptr;
}

void* ModuleSymbol(const std::wstring& module, const char* name)
{
    HMODULE h = ::LoadLibraryW(module.c_str());
    return h ? reinterpret_cast<void*>(::GetProcAddress(h, name)) : nullptr;
}

bool UnloadModule(const std::wstring& name)
{
    HMODULE module = ::GetModuleHandleW(name.c_str());
    return module && ::FreeLibrary(module);
}

bool IsModuleLoaded(const std::wstring& name)
{
    return ::GetModuleHandleW(name.c_str()) != nullptr;
}

void CrowdAddressSpace(uint32_t holeBytes)
{
    void* hole = ::VirtualAlloc(nullptr, holeBytes, MEM_RESERVE, PAGE_NOACCESS);
    for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000; size >>= 1)
        while (::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
            ;
    if (hole)
        ::VirtualFree(hole, 0, MEM_RELEASE);
}

void ReserveAddressSpaceBelow(uint64_t limit)
{
    constexpr uintptr_t kGranularity = 0x10000;
    uintptr_t at = kGranularity;
    MEMORY_BASIC_INFORMATION info;
    while (at < limit && ::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info))) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
        const uintptr_t next = base + info.RegionSize;
        if (info.State == MEM_FREE) {
            const uintptr_t start = (base + kGranularity - 1) & ~(kGranularity - 1);
            const uintptr_t end = (next < limit ? next : uintptr_t(limit)) & ~(kGranularity - 1);
            if (end > start)
                ::VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESERVE,
                               PAGE_NOACCESS);
        }
        if (next <= at)
            break;
        at = next;
    }
}

// ---- Processes ----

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

ProcessOutput RunProcessWithOutput(const std::wstring& file, const std::wstring& parameters)
{
    ProcessOutput output;
    HANDLE in = InheritableNullInput();
    HANDLE out = InheritableScratchFile();
    HANDLE err = InheritableScratchFile();
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
        err != INVALID_HANDLE_VALUE) {
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        if (HANDLE process = StartProcess(file, parameters, &si)) {
            output.exitCode = WaitForExitCode(process);
            output.out = ReadWhole(out);
            output.err = ReadWhole(err);
        }
    }
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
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

// ---- What the process holds ----

uint32_t ProcessThreadCount()
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD process = ::GetCurrentProcessId();
    uint32_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == process;
    ::CloseHandle(snapshot);
    return count;
}

namespace {

// Calls visit for every range of the address space, from the bottom up, until it returns false.
template <class Visit>
void WalkAddressSpace(const uint8_t* from, Visit visit)
{
    MEMORY_BASIC_INFORMATION range{};
    for (const uint8_t* at = from; ::VirtualQuery(at, &range, sizeof(range)) == sizeof(range);) {
        if (!visit(range))
            return;
        const uint8_t* next = static_cast<const uint8_t*>(range.BaseAddress) + range.RegionSize;
        if (next <= at)
            return;  // the top of the address space
        at = next;
    }
}

}  // namespace

uint64_t MappedViewBytes()
{
    uint64_t bytes = 0;
    WalkAddressSpace(nullptr, [&](const MEMORY_BASIC_INFORMATION& range) {
        if (range.State != MEM_FREE && range.Type == MEM_MAPPED)
            bytes += range.RegionSize;
        return true;
    });
    return bytes;
}

MappedView MappedViewContaining(const void* address)
{
    MEMORY_BASIC_INFORMATION range{};
    if (::VirtualQuery(address, &range, sizeof(range)) != sizeof(range) ||
        range.State == MEM_FREE || range.Type != MEM_MAPPED)
        return {};
    MappedView view{range.AllocationBase, 0};
    WalkAddressSpace(static_cast<const uint8_t*>(range.AllocationBase),
                     [&](const MEMORY_BASIC_INFORMATION& r) {
                         if (r.AllocationBase != view.base || r.State == MEM_FREE)
                             return false;
                         view.size += r.RegionSize;
                         return true;
                     });
    return view;
}

// ---- Threads and the desktop ----

int CurrentThreadPriority()
{
    return ::GetThreadPriority(::GetCurrentThread());
}

void UseDesktop()
{
    ::GetDesktopWindow();
}

}  // namespace platform
