#include "threading/section_lock.h"

CSectionLock::CSectionLock(uint32_t spinCount)
{
    platform::InitCriticalSection(m_cs, spinCount);
}

CSectionLock::~CSectionLock()
{
    platform::DestroyCriticalSection(m_cs);
}

void CSectionLock::Enter()
{
    platform::LockCriticalSection(m_cs);
}

bool CSectionLock::TryEnter()
{
    return platform::TryLockCriticalSection(m_cs);
}

void CSectionLock::Leave()
{
    platform::UnlockCriticalSection(m_cs);
}
