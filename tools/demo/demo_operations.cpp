#include "demo.h"

#include <cstdio>

void RunOperationsDemo(IDetector* detector)
{
    int32_t count = 0;
    std::printf("GetAttrCount: result %d, count %d\n", detector->GetAttrCount(&count), count);
}
