// A critical section with a spin count, and (from section_guard.h) its scope guard.
#ifndef DETPROXY_THREADING_SECTION_LOCK_H
#define DETPROXY_THREADING_SECTION_LOCK_H

#include "platform/sync.h"
#include "threading/section_guard.h"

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
    // Enters only if that needs no wait; whether it entered.
    bool TryEnter();

private:
    platform::CriticalSectionStorage m_cs;
};

#endif
