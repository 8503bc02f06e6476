#include "threading/section_lock.h"

CSectionLock::CSectionLock(uint32_t spinCount) : m_nSpinCount(spinCount)
{
    platform::InitCriticalSection(m_cs, spinCount);
}

CSectionLock::~CSectionLock()
{
    platform::DeleteCriticalSection(m_cs);
}

void CSectionLock::Enter()
{
    platform::EnterCriticalSection(m_cs);
}

void CSectionLock::Leave()
{
    platform::LeaveCriticalSection(m_cs);
}
