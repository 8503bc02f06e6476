// The DLL's entry point: only the end of the process concerns the library.
#include "platform/process_end.h"
#include "platform/win32/windows_support.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    // A non-null reserved means the process is ending, not a FreeLibrary: the other threads are
    // gone, possibly in the middle of anything, so the handler must take no lock.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        platform::OnProcessEnd();
    return TRUE;
}
