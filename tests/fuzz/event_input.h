// The input of the event target: an event block and image header as the service left them, and
// what the client's callback does.
#ifndef DETPROXY_FUZZ_EVENT_INPUT_H
#define DETPROXY_FUZZ_EVENT_INPUT_H

#include <cstdint>
#include <vector>

enum EventCallback : uint8_t
{
    kReturns,
    kThrows,
    kServiceWritesMeanwhile,  // the block and header change while the callback runs
    kNoCallback,
    kCallbackCount
};

struct EventInput
{
    uint8_t pendingChoice = 0;  // even: 1, odd: pending
    int32_t pending = 0;
    uint8_t codeChoice = 0;     // 0, 1, 2: the image events, else code
    int32_t code = 0;
    int32_t values[4] = {};
    int32_t dataLen = 0;
    uint8_t callback = 0;       // EventCallback, modulo kCallbackCount
    int32_t header[6] = {};     // the ImageHeader's words
    int32_t meanwhile[3] = {};  // kServiceWritesMeanwhile: new nEventPending, code, nDim1
    std::vector<uint8_t> info;  // the start of eventInfo

    template <class IO>
    void Visit(IO& io)
    {
        io(pendingChoice);
        io(pending);
        io(codeChoice);
        io(code);
        io(values);
        io(dataLen);
        io(callback);
        io(header);
        io(meanwhile);
        io.Rest(info, 256, [](auto& io, uint8_t& b) { io(b); });
    }
};

#endif
