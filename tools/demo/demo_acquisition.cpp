#include "demo.h"

#include <cstdio>

void DETPROXY_CDECL DemoEventCallback(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                      void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                      int32_t nDataLen, void* pEventData)
{
    std::printf("event %d (data %d bytes)\n", nEventCode, nDataLen);
}

void RunAcquisitionDemo(IDetector* detector, const std::wstring& outputDir) {}
