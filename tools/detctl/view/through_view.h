// `get` through a running view. A work directory takes one proxy and every detctl command
// connects anew, so while `detctl view` holds the detector, `--view URL get ...` asks that view
// (its /attributes) instead, and prints what `get` prints.
#ifndef DETCTL_VIEW_THROUGH_VIEW_H
#define DETCTL_VIEW_THROUGH_VIEW_H

#include "detctl.h"

#include <string>
#include <vector>

namespace detctl {

int GetThroughView(const GlobalOptions& global, const std::vector<std::string>& keys);

}  // namespace detctl

#endif
