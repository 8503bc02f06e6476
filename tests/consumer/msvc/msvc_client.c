/* A client compiled for the Microsoft ABI without any C runtime, as a Visual Studio project
 * links the SDK: the public header and the import library, kernel32 for the little it needs of
 * the system. It runs the checks of slot_checks.c against the DLL and simulator beside it, in the
 * work directory "work" beside it. Exit 0 only when all pass. */
#include "slot_checks.h"

#include <stddef.h>

#if defined(_M_IX86)
#  define WINAPI __stdcall
#else
#  define WINAPI
#endif
#define STD_OUTPUT_HANDLE ((uint32_t)-11)
#define MAX_PATH 260

typedef void* HANDLE;
typedef int32_t(WINAPI* ExceptionFilter)(void* exceptionPointers);
__declspec(dllimport) void WINAPI ExitProcess(uint32_t code);
__declspec(dllimport) HANDLE WINAPI GetCurrentProcess(void);
__declspec(dllimport) uint32_t WINAPI GetModuleFileNameA(HANDLE module, char* path, uint32_t size);
__declspec(dllimport) HANDLE WINAPI GetStdHandle(uint32_t which);
__declspec(dllimport) ExceptionFilter WINAPI SetUnhandledExceptionFilter(ExceptionFilter filter);
__declspec(dllimport) void WINAPI Sleep(uint32_t ms);
__declspec(dllimport) int WINAPI TerminateProcess(HANDLE process, uint32_t code);
__declspec(dllimport) int WINAPI WriteFile(HANDLE file, const void* data, uint32_t size,
                                           uint32_t* written, void* overlapped);

/* What the compiler may call for copies and clearing, with no C library to supply it. */
void* memset(void* p, int value, size_t n)
{
    for (unsigned char* b = p; n--;)
        *b++ = (unsigned char)value;
    return p;
}

void* memcpy(void* to, const void* from, size_t n)
{
    unsigned char* t = to;
    for (const unsigned char* f = from; n--;)
        *t++ = *f++;
    return to;
}

int memcmp(const void* a, const void* b, size_t n)
{
    for (const unsigned char *x = a, *y = b; n--; ++x, ++y)
        if (*x != *y)
            return *x < *y ? -1 : 1;
    return 0;
}

static size_t Length(const char* text)
{
    size_t n = 0;
    while (text[n])
        n++;
    return n;
}

static void Write(const char* text)
{
    uint32_t written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (uint32_t)Length(text), &written, NULL);
}

void ReportLine(const char* line)
{
    Write(line);
    Write("\n");
}

void PauseMs(int32_t ms)
{
    Sleep((uint32_t)ms);
}

/* A slot that reaches the wrong operation may take a number for a pointer: say where. */
static int32_t WINAPI Crashed(void* exceptionPointers)
{
    Report("FAIL: an exception during %s", g_slotCheckStep);
    TerminateProcess(GetCurrentProcess(), 3);
    return 1;
}

void ClientMain(void)
{
    SetUnhandledExceptionFilter(Crashed);
    static char work[MAX_PATH + 8];
    const uint32_t n = GetModuleFileNameA(NULL, work, MAX_PATH);
    size_t cut = n;
    while (cut > 0 && work[cut - 1] != '\\')
        cut--;
    if (n == 0 || n >= MAX_PATH || cut == 0) {
        Report("FAIL: cannot tell the program's folder from its path");
        ExitProcess(2);
    }
    memcpy(work + cut, "work\\", sizeof("work\\"));

    IDetector* d = CreateDetectorObj(work, SlotChecksOnEvent, 0, 0);
    if (!d) {
        Report("FAIL: CreateDetectorObj returned null, see %sProxy.Log", work);
        ExitProcess(1);
    }
    const int failures = RunSlotChecks(d);
    g_slotCheckStep = "DestroyDetectorObj";
    DestroyDetectorObj(d);
    const int refused = CheckFlatRefusals(d);
    Report("%d failed check(s)", failures + refused);
    ExitProcess(failures + refused ? 1 : 0);
}
