// Receives the frames of `detctl acquire --stream` on a processing node: a PULL socket connected
// to the tool's PUSH socket shares the series with every other receiver connected to it. Prints
// each frame it gets and a summary after the series' end message; ends with 3 when nothing came
// for the given number of seconds.
//
//   stream_receiver tcp://HOST:PORT [SECONDS]
//
// The sender is outside input: a message that does not hold what the protocol says is passed
// over. The first parts are small flat JSON objects; this example reads the few fields it needs
// with a strict scanner so that it needs nothing but libzmq; a node that does more uses a JSON
// library.
#include "detproxy/stream_protocol.h"

#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The value of a top-level field: the text of a string without its quotes, or a number as it
// stands; false when the field is absent or of another form.
bool Field(const std::string& json, const char* name, std::string* value)
{
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return false;
    size_t i = at + key.size();
    if (i < json.size() && json[i] == '"') {
        const size_t end = json.find('"', i + 1);
        if (end == std::string::npos)
            return false;
        *value = json.substr(i + 1, end - i - 1);
        return true;
    }
    if (i < json.size() && json[i] == '[') {  // the shape: [height,width]
        const size_t end = json.find(']', i);
        if (end == std::string::npos)
            return false;
        *value = json.substr(i + 1, end - i - 1);
        return true;
    }
    const size_t end = json.find_first_of(",}", i);
    if (end == std::string::npos || end == i)
        return false;
    *value = json.substr(i, end - i);
    return true;
}

bool Number(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

struct Message
{
    std::vector<std::string> parts;
};

// All parts of the next message; false when none came in time.
bool Receive(void* socket, int timeoutMs, Message* m)
{
    zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, timeoutMs) <= 0)
        return false;
    m->parts.clear();
    int more = 1;
    while (more) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, socket, 0) < 0) {
            zmq_msg_close(&part);
            return false;
        }
        m->parts.emplace_back(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
        more = zmq_msg_more(&part);
        zmq_msg_close(&part);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: stream_receiver tcp://HOST:PORT [SECONDS]\n");
        return 2;
    }
    const int timeoutMs = argc > 2 ? std::atoi(argv[2]) * 1000 : 60000;
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_PULL);
    const int highWater = 8, linger = 0;
    zmq_setsockopt(socket, ZMQ_RCVHWM, &highWater, sizeof(highWater));
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    if (zmq_connect(socket, argv[1]) != 0) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", argv[1], zmq_strerror(zmq_errno()));
        return 2;
    }
    std::printf("receiving from %s\n", argv[1]);
    std::fflush(stdout);
    std::set<long long> frames;
    long long sent = -1, notSent = -1, malformed = 0;
    bool ended = false;
    Message m;
    while (!ended && Receive(socket, timeoutMs, &m)) {
        const std::string& header = m.parts[0];
        std::string type, value, encoding, shape;
        if (!Field(header, DETPROXY_STREAM_FIELD_TYPE, &type)) {
            ++malformed;
            continue;
        }
        if (type == DETPROXY_STREAM_TYPE_SERIES) {
            Field(header, DETPROXY_STREAM_FIELD_FRAMES, &value);
            std::printf("series of %s frames\n", value.c_str());
        } else if (type == DETPROXY_STREAM_TYPE_FRAME) {
            long long number = 0, height = 0, width = 0;
            const bool described =
                Field(header, DETPROXY_STREAM_FIELD_FRAME, &value) && Number(value, &number) &&
                Field(header, DETPROXY_STREAM_FIELD_ENCODING, &encoding) &&
                Field(header, DETPROXY_STREAM_FIELD_SHAPE, &shape) &&
                std::sscanf(shape.c_str(), "%lld,%lld", &height, &width) == 2 && height > 0 &&
                width > 0 && height <= 65536 && width <= 65536;
            // Uncompressed pixels must be exactly the frame; a bslz4 chunk at least its header.
            const bool sized =
                described && m.parts.size() == 2 &&
                (encoding == DETPROXY_STREAM_ENCODING_NONE
                     ? m.parts[1].size() == size_t(height * width * 2)
                     : encoding == DETPROXY_STREAM_ENCODING_BSLZ4 && m.parts[1].size() >= 12);
            if (!sized) {
                ++malformed;
                continue;
            }
            uint16_t first = 0;
            if (encoding == DETPROXY_STREAM_ENCODING_NONE)
                std::memcpy(&first, m.parts[1].data(), sizeof(first));
            frames.insert(number);
            std::printf("frame %lld: %lld x %lld, %s, %zu bytes, first pixel %u\n", number, height,
                        width, encoding.c_str(), m.parts[1].size(), unsigned(first));
        } else if (type == DETPROXY_STREAM_TYPE_END) {
            if (Field(header, DETPROXY_STREAM_FIELD_SENT, &value))
                Number(value, &sent);
            if (Field(header, DETPROXY_STREAM_FIELD_NOT_SENT, &value))
                Number(value, &notSent);
            ended = true;
        } else {
            ++malformed;
        }
    }
    std::printf("received %zu frames; the sender sent %lld, not sent %lld; %lld malformed\n",
                frames.size(), sent, notSent, malformed);
    zmq_close(socket);
    zmq_ctx_term(context);
    return ended ? 0 : 3;
}
