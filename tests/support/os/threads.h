// The threads of the process and of the caller, and the desktop a process connects to.
// The process's handle count means nothing under Wine (it reports 0), so none is offered.
// Test-only operating-system services: never built into the DLL or the simulator.
#ifndef DETPROXY_TEST_OS_THREADS_H
#define DETPROXY_TEST_OS_THREADS_H

#include <cstdint>

namespace platform {

// The threads of this process in a system snapshot; under Wine the Wine server's own list.
uint32_t ProcessThreadCount();
int CurrentThreadPriority();
// Ends the thread of that id at once, wherever it is, as the system ends every other thread at
// the process's end, and returns once it has ended. False where the system offers no such end
// (POSIX threads end only at points of their own).
bool KillThread(uint32_t threadId);
// Suspends the thread of that id wherever it is, as a debugger does; false where the system
// offers no such stop.
bool SuspendThreadById(uint32_t threadId);

// Connects this process to the interactive desktop, which the system starts first if need be.
void UseDesktop();

}  // namespace platform

#endif
