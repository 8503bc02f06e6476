// Named shared memory: created by the proxy, opened by the service, mapped whole by both.
#ifndef DETPROXY_PLATFORM_REGION_H
#define DETPROXY_PLATFORM_REGION_H

#include "platform/handle.h"

#include <cstdint>
#include <string>

namespace platform {

struct CreateRegionResult
{
    Handle handle = nullptr;     // also set when the name already existed
    bool alreadyExists = false;  // the name belonged to an existing object
};
CreateRegionResult CreateNamedRegion(const std::wstring& name, uint32_t size);
// Null when no object of that name exists (or it cannot be opened).
Handle OpenNamedRegion(const std::wstring& name);
// Maps the whole region; null on failure with the system error code in *error.
void* MapRegion(Handle region, uint32_t* error);
void UnmapRegion(void* view);

}  // namespace platform

#endif
