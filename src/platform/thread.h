// Threads: the calling thread's id, priority and affinity, another thread's priority and end.
#ifndef DETPROXY_PLATFORM_THREAD_H
#define DETPROXY_PLATFORM_THREAD_H

#include "platform/handle.h"

#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();
void SetCurrentThreadPriority(int priority);
void SetCurrentThreadAffinity(uint32_t mask);
void SetThreadPriorityOf(Handle thread, int priority);
// Waits until the thread has ended or ms have passed; true when it has ended.
bool WaitThreadEnd(Handle thread, uint32_t ms);

}  // namespace platform

#endif
