// The address a stream socket binds: "tcp://HOST:PORT", or a bare PORT for the loopback
// address. HOST is an IPv4 or IPv6 address (IPv6 in brackets) or "*" for every interface.
#ifndef RECORD_STREAM_ENDPOINT_H
#define RECORD_STREAM_ENDPOINT_H

#include <cstdint>
#include <string>

namespace detctl {

struct StreamEndpoint
{
    std::string zmq;   // as libzmq binds it: "tcp://127.0.0.1:5555"
    std::string host;  // "127.0.0.1", "::1", "*"
    uint16_t port = 0;
    bool loopback = true;
    bool ipv6 = false;
};

// False, with the reason in *error, when text is no such address.
bool ParseStreamEndpoint(const std::string& text, StreamEndpoint* endpoint, std::string* error);

}  // namespace detctl

#endif
