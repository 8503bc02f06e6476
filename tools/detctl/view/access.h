// Who may use the view: the page must show the token of this run, which only the URL the tool
// printed carries, as a parameter of the request or as the cookie set when that URL was opened.
#ifndef DETCTL_VIEW_ACCESS_H
#define DETCTL_VIEW_ACCESS_H

#include <string>
#include <string_view>

namespace detctl::view {

// True when both are the same; the time taken does not depend on where they differ.
bool SameToken(std::string_view given, std::string_view token);

// The value of one parameter of a request target's query ("/x?a=1&token=..."), or of one cookie
// of a Cookie header ("a=1; name=value"); empty when absent.
std::string QueryParameter(std::string_view target, std::string_view name);
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace detctl::view

#endif
