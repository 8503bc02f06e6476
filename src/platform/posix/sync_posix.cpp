#include "platform/sync.h"

#include <pthread.h>

namespace platform {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSectionStorage::bytes) &&
                  alignof(pthread_mutex_t) <= alignof(CriticalSectionStorage),
              "CriticalSectionStorage is too small");

static pthread_mutex_t* AsMutex(CriticalSectionStorage& cs)
{
    return reinterpret_cast<pthread_mutex_t*>(cs.bytes);
}

// Recursive, as a critical section is: the thread that holds it may enter it again. A mutex
// does not spin before it sleeps, so the spin count has nothing to set.
void InitCriticalSection(CriticalSectionStorage& cs, uint32_t)
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(AsMutex(cs), &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

void DestroyCriticalSection(CriticalSectionStorage& cs)
{
    ::pthread_mutex_destroy(AsMutex(cs));
}

void LockCriticalSection(CriticalSectionStorage& cs)
{
    ::pthread_mutex_lock(AsMutex(cs));
}

void UnlockCriticalSection(CriticalSectionStorage& cs)
{
    ::pthread_mutex_unlock(AsMutex(cs));
}

bool TryLockCriticalSection(CriticalSectionStorage& cs)
{
    return ::pthread_mutex_trylock(AsMutex(cs)) == 0;
}

}  // namespace platform
