// A critical section with a spin count, and (from section_guard.h) its scope guard.
#ifndef DETPROXY_THREADING_SECTION_LOCK_H
#define DETPROXY_THREADING_SECTION_LOCK_H

#include "platform/platform.h"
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
    uint32_t SpinCount() const { return m_nSpinCount; }

private:
    uint32_t m_nSpinCount;
    platform::CriticalSectionStorage m_cs;
};

#endif
