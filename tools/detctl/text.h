// Comparing names the way people type them.
#ifndef DETCTL_TEXT_H
#define DETCTL_TEXT_H

#include <cctype>
#include <string>

namespace detctl {

inline std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace detctl

#endif
