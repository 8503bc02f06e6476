// The Windows calls of detctl. They are declared here rather than through <windows.h>, which the
// project keeps inside the proxy's platform layer; the few signatures are the system's own.
#include "os.h"

#include <io.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

extern "C" {
__declspec(dllimport) void* __stdcall OpenFileMappingW(unsigned long access, int inherit,
                                                       const wchar_t* name);
__declspec(dllimport) void* __stdcall MapViewOfFile(void* mapping, unsigned long access,
                                                    unsigned long offsetHigh,
                                                    unsigned long offsetLow, size_t bytes);
__declspec(dllimport) int __stdcall UnmapViewOfFile(const void* view);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetLastError();
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* path,
                                                                 unsigned long size);
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned codePage, unsigned long flags,
                                                        const char* text, int bytes,
                                                        wchar_t* wide, int units);
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned codePage, unsigned long flags,
                                                        const wchar_t* wide, int units,
                                                        char* text, int bytes,
                                                        const char* defaultChar, int* usedDefault);
__declspec(dllimport) int __stdcall SetConsoleOutputCP(unsigned codePage);
__declspec(dllimport) long __stdcall BCryptGenRandom(void* algorithm, unsigned char* buffer,
                                                     unsigned long bytes, unsigned long flags);
__declspec(dllimport) unsigned long __stdcall timeGetTime();
__declspec(dllimport) int __stdcall SetConsoleCtrlHandler(int(__stdcall* handler)(unsigned long),
                                                          int add);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) wchar_t** __stdcall CommandLineToArgvW(const wchar_t* line, int* count);
__declspec(dllimport) void* __stdcall LocalFree(void* memory);
__declspec(dllimport) int __stdcall TerminateProcess(void* process, unsigned exitCode);
}

namespace detctl::os {

namespace {
constexpr unsigned kAnsiCodePage = 0, kUtf8CodePage = 65001;
constexpr unsigned long kFileMapRead = 0x0004;

std::mutex g_interruptLock;
std::condition_variable g_interrupted;
bool g_interruptSeen = false;

// The system calls it on a thread of its own.
int __stdcall OnConsoleControl(unsigned long)
{
    {
        std::lock_guard<std::mutex> guard(g_interruptLock);
        g_interruptSeen = true;
    }
    g_interrupted.notify_all();
    return 1;
}

std::atomic<int> g_interrupts{0};
int g_exitOnSecond = 1;

int __stdcall CountInterrupt(unsigned long)
{
    if (g_interrupts.fetch_add(1) >= 1) {
        std::fputs("detctl: interrupted again: ended at once\n", stderr);
        std::fflush(stderr);
        // At once: no thread is waited for, no library is told (the pseudo handle of this process).
        TerminateProcess(reinterpret_cast<void*>(intptr_t(-1)), unsigned(g_exitOnSecond));
    }
    return 1;
}

std::wstring ToWide(unsigned codePage, const std::string& text)
{
    if (text.empty())
        return {};
    const int units = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), units);
    return wide;
}

std::string FromWide(unsigned codePage, const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int bytes = WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), text.data(), bytes,
                            nullptr, nullptr);
    return text;
}
}  // namespace

std::wstring ToolFolder()
{
    std::wstring path(32768, L'\0');
    const unsigned long n = GetModuleFileNameW(nullptr, path.data(), static_cast<unsigned long>(path.size()));
    path.resize(n);
    return path.substr(0, path.rfind(L'\\') + 1);
}

bool LoadModule(const std::wstring& path)
{
    return LoadLibraryW(path.c_str()) != nullptr;
}

std::wstring AnsiToWide(const std::string& text)
{
    return ToWide(kAnsiCodePage, text);
}

std::wstring Utf8ToWide(const std::string& text)
{
    return ToWide(kUtf8CodePage, text);
}

std::string WideToAnsi(const std::wstring& text)
{
    return FromWide(kAnsiCodePage, text);
}

std::string WideToUtf8(const std::wstring& text)
{
    return FromWide(kUtf8CodePage, text);
}

uint32_t SystemTick()
{
    return timeGetTime();
}

bool StdoutIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

void UseUtf8Console()
{
    if (StdoutIsTerminal())
        SetConsoleOutputCP(kUtf8CodePage);
}

void WaitForInterrupt()
{
    SetConsoleCtrlHandler(&OnConsoleControl, 1);
    std::unique_lock<std::mutex> guard(g_interruptLock);
    g_interrupted.wait(guard, [] { return g_interruptSeen; });
}

std::vector<std::string> Utf8Arguments()
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; args && i < count; ++i)
        out.push_back(WideToUtf8(args[i]));
    if (args)
        LocalFree(args);
    return out;
}

void CatchInterrupts(int exitCodeOnSecond)
{
    g_exitOnSecond = exitCodeOnSecond;
    SetConsoleCtrlHandler(&CountInterrupt, 1);
}

bool Interrupted()
{
    return g_interrupts.load() > 0;
}

bool ReadRegionWords(const std::wstring& name, uint32_t mappedBytes,
                     const std::vector<uint32_t>& offsets, std::vector<int32_t>* words,
                     uint32_t* error)
{
    void* region = OpenFileMappingW(kFileMapRead, 0, name.c_str());
    if (!region) {
        *error = GetLastError();
        return false;
    }
    const void* view = MapViewOfFile(region, kFileMapRead, 0, 0, mappedBytes);
    if (!view) {
        *error = GetLastError();
        CloseHandle(region);
        return false;
    }
    // Each word once, as the peers store it: whole and aligned.
    const auto* base = static_cast<const volatile uint8_t*>(view);
    words->clear();
    for (uint32_t at : offsets)
        words->push_back(int32_t(*reinterpret_cast<const volatile int32_t*>(base + at)));
    UnmapViewOfFile(view);
    CloseHandle(region);
    return true;
}

bool SystemRandom(void* buffer, size_t bytes)
{
    constexpr unsigned long kSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    return BCryptGenRandom(nullptr, static_cast<unsigned char*>(buffer),
                           static_cast<unsigned long>(bytes), kSystemPreferredRng) == 0;
}

}  // namespace detctl::os
