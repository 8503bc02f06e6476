// The demo client's parts: the proxy's lifecycle (demo.cpp), the interface operations
// (demo_operations.cpp) and image acquisition through the event callback (demo_acquisition.cpp).
#ifndef DETPROXY_DEMO_H
#define DETPROXY_DEMO_H

#include "detproxy/detproxy.h"

#include <string>

void RunOperationsDemo(IDetector* detector);

void DETPROXY_CDECL DemoEventCallback(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                      void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                      int32_t nDataLen, void* pEventData);
// Saves what it produces (a frame as an image file) into outputDir, which ends in a separator.
void RunAcquisitionDemo(IDetector* detector, const std::wstring& outputDir);

#endif
