// A critical section with a spin count, and its scope guard.
#ifndef DETPROXY_THREADING_SECTION_LOCK_H
#define DETPROXY_THREADING_SECTION_LOCK_H

#include "platform/sync.h"

#include <cstdint>

class CSectionLock
{
public:
    explicit CSectionLock(uint32_t spinCount = 1024);
    ~CSectionLock();
    CSectionLock(const CSectionLock&) = delete;
    CSectionLock& operator=(const CSectionLock&) = delete;

    void Enter();
    void Leave();

private:
    platform::CriticalSectionStorage m_cs;
};

class CSectionGuard
{
public:
    explicit CSectionGuard(CSectionLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CSectionGuard() { m_lock.Leave(); }
    CSectionGuard(const CSectionGuard&) = delete;
    CSectionGuard& operator=(const CSectionGuard&) = delete;

private:
    CSectionLock& m_lock;
};

#endif
