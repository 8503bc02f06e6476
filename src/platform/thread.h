// Threads: the calling thread's id, identity, priority and affinity, another thread's priority
// and end, whether a thread still exists, and giving the processor away.
#ifndef DETPROXY_PLATFORM_THREAD_H
#define DETPROXY_PLATFORM_THREAD_H

#include <boost/thread/thread.hpp>

#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();
void SetCurrentThreadPriority(int priority);
void SetCurrentThreadAffinity(uint32_t mask);
// The thread itself, not its native handle: that is a handle on Windows, a pthread_t elsewhere,
// and only the thread library can wait for a pthread without joining it behind its back.
void SetThreadPriorityOf(boost::thread& thread, int priority);
// Waits until the thread has ended or ms have passed; true when it has ended. The thread may be
// joined by then: a join that follows returns at once either way.
bool WaitThreadEnd(boost::thread& thread, uint32_t ms);
// A thread as the system knows it while it exists: its id and when it was created. An id is
// given to a new thread once its own has ended; the pair is not, short of a new thread of the
// same id created within the clock's resolution of the old one.
struct ThreadIdentity
{
    uint32_t id = 0;
    uint64_t created = 0;  // in the system's own units; 0: not known, the id alone counts
};
// The calling thread's. Cheap after a thread's first call: it is read once per thread.
ThreadIdentity CurrentThreadIdentity();
// False once that thread has ended, also when it was ended from outside (at the process's end
// the system ends every other thread wherever it is), and when its id now names another thread.
// Never waits. Where the system will not say, it reads as running: a caller errs towards
// waiting.
bool ThreadIsRunning(const ThreadIdentity& thread);
// Gives the rest of the time slice to any thread that is ready to run on this processor,
// whatever its priority; false when there was none.
bool YieldToReadyThread();

}  // namespace platform

#endif
