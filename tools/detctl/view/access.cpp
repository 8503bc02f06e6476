#include "access.h"

#include <cstdint>

namespace detctl::view {

bool SameToken(std::string_view given, std::string_view token)
{
    // Every byte of the token is looked at, whatever the given text is; only its length shows.
    unsigned difference = given.size() != token.size();
    for (size_t i = 0; i < token.size(); ++i)
        difference |= unsigned(uint8_t(token[i]) ^ uint8_t(i < given.size() ? given[i] : 0));
    return difference == 0 && !token.empty();
}

namespace {

// The value after "name=" in a list of such pairs split by the separator, spaces around each
// pair passed over.
std::string PairValue(std::string_view list, char separator, std::string_view name)
{
    while (!list.empty()) {
        const size_t end = list.find(separator);
        std::string_view pair = list.substr(0, end);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        while (!pair.empty() && pair.back() == ' ')
            pair.remove_suffix(1);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

std::string QueryParameter(std::string_view target, std::string_view name)
{
    const size_t query = target.find('?');
    if (query == std::string_view::npos)
        return {};
    target.remove_prefix(query + 1);
    return PairValue(target.substr(0, target.find('#')), '&', name);
}

std::string CookieValue(std::string_view header, std::string_view name)
{
    return PairValue(header, ';', name);
}

}  // namespace detctl::view
