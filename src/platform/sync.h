// Critical sections, held in storage of their own so that holders need no system header.
#ifndef DETPROXY_PLATFORM_SYNC_H
#define DETPROXY_PLATFORM_SYNC_H

#include <cstdint>

namespace platform {

struct CriticalSectionStorage
{
    alignas(8) unsigned char bytes[48];
};
void InitCriticalSection(CriticalSectionStorage& cs, uint32_t spinCount);
void DestroyCriticalSection(CriticalSectionStorage& cs);
void LockCriticalSection(CriticalSectionStorage& cs);
void UnlockCriticalSection(CriticalSectionStorage& cs);
// Takes the section only if that needs no wait; whether it was taken.
bool TryLockCriticalSection(CriticalSectionStorage& cs);

}  // namespace platform

#endif
