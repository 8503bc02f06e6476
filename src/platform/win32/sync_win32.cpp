#include "platform/sync.h"

#include "platform/win32/windows_support.h"

namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSectionStorage::bytes),
              "CriticalSectionStorage is too small");

static CRITICAL_SECTION* AsCriticalSection(CriticalSectionStorage& cs)
{
    return reinterpret_cast<CRITICAL_SECTION*>(cs.bytes);
}

void InitCriticalSection(CriticalSectionStorage& cs, uint32_t spinCount)
{
    ::InitializeCriticalSectionAndSpinCount(AsCriticalSection(cs), spinCount);
}

void DestroyCriticalSection(CriticalSectionStorage& cs)
{
    ::DeleteCriticalSection(AsCriticalSection(cs));
}

void LockCriticalSection(CriticalSectionStorage& cs)
{
    ::EnterCriticalSection(AsCriticalSection(cs));
}

void UnlockCriticalSection(CriticalSectionStorage& cs)
{
    ::LeaveCriticalSection(AsCriticalSection(cs));
}

bool TryLockCriticalSection(CriticalSectionStorage& cs)
{
    return ::TryEnterCriticalSection(AsCriticalSection(cs)) != FALSE;
}

}  // namespace platform
