#include "file_names.h"

#include "text.h"

#include <algorithm>

namespace detctl {

namespace {

bool IsDeviceName(const std::string& name)
{
    // Windows takes the part before the first dot for the device ("NUL.txt" is NUL).
    const std::string base = Lower(name.substr(0, name.find('.')));
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"})
        if (base == device)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0))
        return base[3] >= '0' && base[3] <= '9';
    return false;
}

}  // namespace

bool IsSafeNamePart(const std::string& name)
{
    // Letters and digits of ASCII only: no separator, drive or stream colon, wildcard, control
    // character, or look-alike of them can come through.
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    };
    return !name.empty() && name.size() <= kMaxNamePart &&
           std::all_of(name.begin(), name.end(), allowed) &&
           name.find("..") == std::string::npos && name.back() != '.' && !IsDeviceName(name);
}

}  // namespace detctl
