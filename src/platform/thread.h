// Threads: the calling thread's id, priority and affinity, another thread's priority and end,
// whether a thread still exists, and giving the processor away.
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
// False once the thread of that id has ended, also when it was ended from outside (at the
// process's end the system ends every other thread wherever it is). Never waits. An id the
// system has given to a new thread since reads as running: a caller errs towards waiting.
bool ThreadIsRunning(uint32_t id);
// Gives the rest of the time slice to any thread that is ready to run on this processor,
// whatever its priority; false when there was none.
bool YieldToReadyThread();

}  // namespace platform

#endif
