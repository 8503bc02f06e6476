#include "platform/platform.h"

#include "platform/win32/process_end.h"
#include "platform/win32/windows_support.h"

#include <mmsystem.h>
#include <tlhelp32.h>
#include <shellapi.h>

#include <atomic>
#include <vector>

namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSectionStorage::bytes),
              "CriticalSectionStorage is too small");

CreateRegionResult CreateNamedRegion(const std::wstring& name, uint32_t size)
{
    CreateRegionResult result;
    result.handle = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                         name.c_str());
    // Read before anything else can overwrite it.
    result.alreadyExists = ::GetLastError() == ERROR_ALREADY_EXISTS;
    return result;
}

Handle OpenNamedRegion(const std::wstring& name)
{
    return ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
}

void* MapRegion(Handle region, uint32_t* error)
{
    void* view = ::MapViewOfFile(region, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view && error)
        *error = ::GetLastError();
    return view;
}

void UnmapRegion(void* view)
{
    if (view)
        ::UnmapViewOfFile(view);
}

void CloseHandle(Handle handle)
{
    if (handle)
        ::CloseHandle(handle);
}

LaunchResult LaunchHidden(const std::wstring& file, const std::wstring& parameters)
{
    // A folder unpacked from a downloaded archive carries the internet zone mark: a plain shell
    // launch would then show a security prompt and block the caller until someone answers.
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOZONECHECKS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    const BOOL ok = ::ShellExecuteExW(&info);
    LaunchResult result;
    result.shellCode = static_cast<int>(reinterpret_cast<intptr_t>(info.hInstApp));
    result.ok = ok && result.shellCode > 32;
    // A failure that left no shell code behind must still read as one.
    if (!result.ok && result.shellCode > 32)
        result.shellCode = 0;
    return result;
}

std::wstring ModuleFileName(const std::wstring& moduleName)
{
    HMODULE module = ::GetModuleHandleW(moduleName.c_str());
    // The path may exceed MAX_PATH; a result that fills the buffer may have been cut.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return std::wstring();
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768)
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

void PinModuleContaining(const void* address)
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCWSTR>(address), &module);
}

namespace {
std::atomic<void (*)()> g_processEndHandler{nullptr};
}

void SetProcessEndHandler(void (*handler)())
{
    g_processEndHandler = handler;
}

void OnProcessEnd()
{
    if (void (*handler)() = g_processEndHandler.load())
        handler();
}

bool LoadModule(const std::wstring& path)
{
    return ::LoadLibraryW(path.c_str()) != nullptr;
}

int RunProcess(const std::wstring& file, const std::wstring& parameters)
{
    std::wstring line = L"\"" + file + L"\" " + parameters;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &si, &pi))
        return -1;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

void* ModuleSymbol(const std::wstring& module, const char* name)
{
    HMODULE h = ::LoadLibraryW(module.c_str());
    return h ? reinterpret_cast<void*>(::GetProcAddress(h, name)) : nullptr;
}

void UseDesktop()
{
    ::GetDesktopWindow();
}

std::wstring ProcessCommandLine()
{
    const wchar_t* line = ::GetCommandLineW();
    return line ? std::wstring(line) : std::wstring();
}

uint32_t CurrentProcessId()
{
    return ::GetCurrentProcessId();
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

std::wstring AnsiToWide(const char* text)
{
    if (!text)
        return std::wstring();
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<size_t>(n) + 1, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.data(), n);
    return std::wstring(buffer.data());
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

uint32_t TickCount()
{
    return ::timeGetTime();
}

void SleepMs(uint32_t ms)
{
    ::Sleep(ms);
}

namespace {
std::atomic<uint32_t> g_timerRequests{0};
std::atomic<uint32_t> g_timerReleases{0};
}  // namespace

void RequestTimerResolution(uint32_t ms)
{
    ::timeBeginPeriod(ms);
    ++g_timerRequests;
}

void ReleaseTimerResolution(uint32_t ms)
{
    ::timeEndPeriod(ms);
    ++g_timerReleases;
}

TimerResolutionCalls TimerResolutionCallCounts()
{
    return TimerResolutionCalls{g_timerRequests.load(), g_timerReleases.load()};
}

void KeepTimerResolutionWhenHidden()
{
    // Since Windows 11 a process whose windows are hidden has its timer resolution requests
    // ignored unless it opts out. Older systems lack the call or the class: nothing to do there.
    struct PowerThrottlingState
    {
        ULONG Version;
        ULONG ControlMask;
        ULONG StateMask;
    };
    constexpr int kProcessPowerThrottling = 4;
    constexpr ULONG kIgnoreTimerResolution = 0x4;
    using SetInfo = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
                            ::GetProcAddress(kernel, "SetProcessInformation")))
                      : nullptr;
    if (!set)
        return;
    PowerThrottlingState state = {1, kIgnoreTimerResolution, 0};
    set(::GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof(state));
}

std::wstring LocalTimestamp()
{
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    wchar_t buffer[32];
    ::wsprintfW(buffer, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

static CRITICAL_SECTION* AsCriticalSection(CriticalSectionStorage& cs)
{
    return reinterpret_cast<CRITICAL_SECTION*>(cs.bytes);
}

void InitCriticalSection(CriticalSectionStorage& cs, uint32_t spinCount)
{
    ::InitializeCriticalSectionAndSpinCount(AsCriticalSection(cs), spinCount);
}

void DeleteCriticalSection(CriticalSectionStorage& cs)
{
    ::DeleteCriticalSection(AsCriticalSection(cs));
}

void EnterCriticalSection(CriticalSectionStorage& cs)
{
    ::EnterCriticalSection(AsCriticalSection(cs));
}

void LeaveCriticalSection(CriticalSectionStorage& cs)
{
    ::LeaveCriticalSection(AsCriticalSection(cs));
}

uint32_t CurrentThreadId()
{
    return ::GetCurrentThreadId();
}

bool WaitThreadEnd(Handle thread, uint32_t ms)
{
    return ::WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

void SetCurrentThreadPriority(int priority)
{
    ::SetThreadPriority(::GetCurrentThread(), priority);
}

void SetCurrentThreadAffinity(uint32_t mask)
{
    ::SetThreadAffinityMask(::GetCurrentThread(), mask);
}

void SetThreadPriority(Handle thread, int priority)
{
    ::SetThreadPriority(thread, priority);
}

int ThreadPriority(Handle thread)
{
    return ::GetThreadPriority(thread);
}

int CurrentThreadPriority()
{
    return ::GetThreadPriority(::GetCurrentThread());
}

Handle OpenSharedAppend(const std::wstring& path)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                             FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool Append(Handle file, const void* data, size_t size)
{
    // Appends through separate handles are not atomic everywhere (Wine moves to the end and then
    // writes), so every writer, in this process or another, takes a lock on a byte range far
    // beyond any real end of file, and writes at the end while it holds it.
    static CRITICAL_SECTION inProcess;
    static const bool initialised = (::InitializeCriticalSectionAndSpinCount(&inProcess, 1024),
                                     true);
    (void)initialised;
    ::EnterCriticalSection(&inProcess);
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    LARGE_INTEGER zero = {};
    DWORD written = 0;
    const bool ok = ::SetFilePointerEx(file, zero, nullptr, FILE_END) &&
                    ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
                    written == size;
    if (locked)
        ::UnlockFileEx(file, 0, 1, 0, &at);
    ::LeaveCriticalSection(&inProcess);
    return ok;
}

void DebugOutput(const std::wstring& text)
{
    ::OutputDebugStringW(text.c_str());
}

}  // namespace platform
