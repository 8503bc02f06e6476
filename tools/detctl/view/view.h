// The live view's entry: what the view command reads from its command line, and the run itself,
// which lasts until Ctrl+C.
#ifndef DETCTL_VIEW_VIEW_H
#define DETCTL_VIEW_VIEW_H

#include "detctl.h"

#include "davrel/acquisition.h"

#include <cstdint>
#include <string>

namespace detctl {

struct ViewOptions
{
    uint16_t port = 8765;
    std::string bind = "127.0.0.1";
    std::string size;
    int32_t intervalMs = model::AcquisitionSettings{}.intervalMs;
};

int View(const GlobalOptions& global, const ViewOptions& options);

}  // namespace detctl

#endif
