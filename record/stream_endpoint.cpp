#include "stream_endpoint.h"

#include <cctype>
#include <cstdlib>

namespace detctl {

namespace {

bool AllDigits(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Dotted decimal, four parts of 0..255; *first gets the first part.
bool ParseIpv4(const std::string& text, int* first)
{
    int parts = 0;
    size_t at = 0;
    while (parts < 4) {
        const size_t dot = text.find('.', at);
        const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos
                                                                           : dot - at);
        if (part.empty() || part.size() > 3 || !AllDigits(part) || std::atoi(part.c_str()) > 255)
            return false;
        if (parts == 0)
            *first = std::atoi(part.c_str());
        ++parts;
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return parts == 4 && text.find('.', at) == std::string::npos;
}

bool ParseIpv6(const std::string& text)
{
    if (text.empty() || text.size() > 39)
        return false;
    int colons = 0;
    for (char c : text) {
        if (c == ':')
            ++colons;
        else if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return colons >= 2;
}

}  // namespace

bool ParseStreamEndpoint(const std::string& text, StreamEndpoint* endpoint, std::string* error)
{
    StreamEndpoint e;
    std::string portText;
    if (AllDigits(text)) {
        e.host = "127.0.0.1";
        portText = text;
    } else {
        const std::string scheme = "tcp://";
        if (text.compare(0, scheme.size(), scheme) != 0) {
            *error = "'" + text + "' is neither tcp://HOST:PORT nor a port number";
            return false;
        }
        const std::string rest = text.substr(scheme.size());
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            *error = "'" + text + "' names no port: tcp://HOST:PORT";
            return false;
        }
        e.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (e.host.size() >= 2 && e.host.front() == '[' && e.host.back() == ']') {
            e.host = e.host.substr(1, e.host.size() - 2);
            if (!ParseIpv6(e.host)) {
                *error = "'" + text + "': '" + e.host + "' is no IPv6 address";
                return false;
            }
            e.ipv6 = true;
            e.loopback = e.host == "::1" || e.host == "0:0:0:0:0:0:0:1";
        } else if (e.host == "*") {
            e.loopback = false;
        } else {
            int first = 0;
            if (!ParseIpv4(e.host, &first)) {
                *error = "'" + text + "': '" + e.host +
                         "' is no IP address (IPv6 goes in brackets; * is every interface)";
                return false;
            }
            e.loopback = first == 127;
        }
    }
    if (!AllDigits(portText) || std::atol(portText.c_str()) < 1 ||
        std::atol(portText.c_str()) > 65535) {
        *error = "'" + text + "': the port must be a number from 1 to 65535";
        return false;
    }
    e.port = uint16_t(std::atol(portText.c_str()));
    e.zmq = "tcp://" + (e.ipv6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
    *endpoint = e;
    return true;
}

}  // namespace detctl
