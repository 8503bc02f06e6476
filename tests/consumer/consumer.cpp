// A client of the installed SDK: creates a proxy for the work directory given, reads the
// attribute count and destroys the proxy. Ends with 0 only when all of it succeeded.
#include "detproxy/detproxy.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: detproxy_consumer <work directory>\n");
        return 2;
    }
    IDetector* detector = CreateDetectorObj(argv[1], nullptr, 0, 0);
    if (!detector) {
        std::printf("CreateDetectorObj returned null\n");
        return 1;
    }
    int32_t count = 0;
    const int32_t result = detector->GetAttrCount(&count);
    DestroyDetectorObj(detector);
    std::printf("GetAttrCount: result %d, %d attributes\n", result, count);
    return result == ERR_OK && count > 0 ? 0 : 1;
}
