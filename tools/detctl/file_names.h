// File names that detctl makes from text the service sent (a parameter's name): the service is
// not trusted, so such a name must stay one plain file inside the folder it is meant for.
#ifndef DETCTL_FILE_NAMES_H
#define DETCTL_FILE_NAMES_H

#include <cstddef>
#include <string>

namespace detctl {

constexpr size_t kMaxNamePart = 64;

// True when name is at most kMaxNamePart characters of letters, digits, '_', '-' and '.', with
// no "..", not ending in a dot, and not a device name of Windows (CON, NUL, COM1, ... also with
// an extension, in any case), which would open the device instead of a file.
bool IsSafeNamePart(const std::string& name);

}  // namespace detctl

#endif
