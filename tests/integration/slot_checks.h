/* The checks of a C client of IDetector, through the header's C view of its slots, against the
 * simulated detector. Shared by a client built with MinGW and one built for the Microsoft ABI
 * without any C runtime, so they need nothing of the C library but memset, memcpy and memcmp. */
#ifndef DETPROXY_SLOT_CHECKS_H
#define DETPROXY_SLOT_CHECKS_H

#include "detproxy/detproxy.h"

/* Provided by each client: one line of the report (without its newline), and a pause. */
void ReportLine(const char* line);
void PauseMs(int32_t ms);

/* A line of the report; the format knows %d, %u and %s. */
void Report(const char* format, ...);

/* The callback to create the proxy with: it records the image events for CheckImageEvents. */
void DETPROXY_CDECL SlotChecksOnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                      void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                      int32_t nDataLen, void* pEventData);

/* Every check against a fresh proxy created with SlotChecksOnEvent, through the slots and again
 * through the flat functions; the number that failed. */
int RunSlotChecks(IDetector* d);

/* After DestroyDetectorObj(destroyed): every flat function refuses it, null and a foreign
 * pointer; the number of checks that failed. */
int CheckFlatRefusals(IDetector* destroyed);

/* What the checks are doing, for a client's report of a crash. */
extern const char* volatile g_slotCheckStep;

#endif
