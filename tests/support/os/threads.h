// The threads of the process and of the caller, and the desktop a process connects to.
// The process's handle count means nothing under Wine (it reports 0), so none is offered.
// Test-only operating-system services: never built into the DLL or the simulator.
#ifndef DETPROXY_TEST_OS_THREADS_H
#define DETPROXY_TEST_OS_THREADS_H

#include <atomic>
#include <cstdint>
#include <thread>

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

// Readies the system to give id, which an ended thread of this process had, to the next thread
// started; the number of thread starts to try before asking again, 0 when it cannot be done.
// Windows and Wine hand a freed id out again within some hundreds of starts; Linux only once its
// ids have gone round, which is hurried here by processes that end at once.
uint32_t ThreadStartsTowardsId(uint32_t id);

// A thread that the system gave id, which an ended thread had, kept alive until this goes.
// Started() is false when no thread got it within the bound.
class ThreadOfId
{
public:
    explicit ThreadOfId(uint32_t id);
    ThreadOfId(const ThreadOfId&) = delete;
    ThreadOfId& operator=(const ThreadOfId&) = delete;
    ~ThreadOfId();
    bool Started() const { return m_thread.joinable(); }

private:
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// Connects this process to the interactive desktop, which the system starts first if need be.
void UseDesktop();

}  // namespace platform

#endif
