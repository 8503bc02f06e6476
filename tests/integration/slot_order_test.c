/* A client written in C with MinGW: the checks of slot_checks.c against the build's DLL and
 * simulator, with a crash reported by the step it happened in. Exit 0 only when all pass. */
#include "slot_checks.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

void ReportLine(const char* line)
{
    puts(line);
}

void PauseMs(int32_t ms)
{
    Sleep((DWORD)ms);
}

/* A slot that reaches the wrong operation may take a number for a pointer: say where, not only
 * that the process died. */
static LONG WINAPI Crashed(EXCEPTION_POINTERS* e)
{
    printf("FAIL: exception 0x%08lx during %s\n", e->ExceptionRecord->ExceptionCode, g_slotCheckStep);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* <build>\ from <build>\bin\<this>.exe, with the trailing backslash. */
static int BuildDir(char* dir, size_t size)
{
    const DWORD n = GetModuleFileNameA(NULL, dir, (DWORD)size);
    if (n == 0 || n >= size)
        return 0;
    for (int cut = 0; cut < 2; ++cut) {
        char* slash = strrchr(dir, '\\');
        if (!slash)
            return 0;
        *slash = '\0';
    }
    strcat(dir, "\\");
    return 1;
}

/* An existing directory with no files left by an earlier run. */
static int FreshWorkDir(const char* dir)
{
    char pattern[MAX_PATH * 2];
    char file[MAX_PATH * 2];
    WIN32_FIND_DATAA found;
    CreateDirectoryA(dir, NULL);
    snprintf(pattern, sizeof(pattern), "%s*", dir);
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                snprintf(file, sizeof(file), "%s%s", dir, found.cFileName);
                DeleteFileA(file);
            }
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    const DWORD attributes = GetFileAttributesA(dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int main(void)
{
    SetUnhandledExceptionFilter(Crashed);
    char build[MAX_PATH], path[MAX_PATH * 2], work[MAX_PATH * 2];
    if (!BuildDir(build, sizeof(build))) {
        puts("FAIL: cannot tell the build directory from the executable's path");
        return 2;
    }
    snprintf(path, sizeof(path), "%ssdk\\KelSys.dll", build);
    if (!LoadLibraryA(path)) {
        printf("FAIL: cannot load %s\n", path);
        return 2;
    }
    snprintf(path, sizeof(path), "%swork", build);
    CreateDirectoryA(path, NULL);
    snprintf(work, sizeof(work), "%swork\\CClient_SlotOrder\\", build);
    if (!FreshWorkDir(work)) {
        printf("FAIL: cannot prepare %s\n", work);
        return 2;
    }

    IDetector* d = CreateDetectorObj(work, SlotChecksOnEvent, 0, 0);
    if (!d) {
        printf("FAIL: CreateDetectorObj returned null, see %sProxy.Log\n", work);
        return 1;
    }
    const int failures = RunSlotChecks(d);
    g_slotCheckStep = "DestroyDetectorObj";
    DestroyDetectorObj(d);
    const int refused = CheckFlatRefusals(d);
    printf("%d failed check(s)\n", failures + refused);
    return failures + refused ? 1 : 0;
}
