// The input of the copy-back target: an Invoke call as the caller made it, and the reply the
// peer left in a parameter area of a chosen size.
#ifndef DETPROXY_FUZZ_COPY_BACK_INPUT_H
#define DETPROXY_FUZZ_COPY_BACK_INPUT_H

#include <cstdint>
#include <vector>

struct CopyBackCaller
{
    int32_t nType = 0;
    int16_t nLen = 0;       // the buffer's capacity
    uint8_t nullData = 0;   // odd: pData null; else pData at a buffer of max(nLen, 0) bytes
};

struct CopyBackReplyRecord
{
    int32_t nType = 0;
    int32_t nLen = 0;
    uint32_t pData = 0;  // as the peer left it
};

struct CopyBackInput
{
    uint8_t command = 0;     // 0: 2005, 1: 3022, 2: 2006, else rawCommand
    int32_t rawCommand = 0;
    int8_t callerCount = 0;  // the caller's nParCount; records past the list are self-contained
    uint8_t nullParams = 0;  // odd: pParams null
    std::vector<CopyBackCaller> caller;
    int32_t replyCount = 0;  // the reply's nParCount
    uint16_t areaSize = 0;
    std::vector<CopyBackReplyRecord> reply;  // written at the area's start, cut at its end

    template <class IO>
    void Visit(IO& io)
    {
        io(command);
        io(rawCommand);
        io(callerCount);
        io(nullParams);
        io.List(caller, 8, [](auto& io, CopyBackCaller& c) {
            io(c.nType);
            io(c.nLen);
            io(c.nullData);
        });
        io(replyCount);
        io(areaSize);
        io.Rest(reply, 16, [](auto& io, CopyBackReplyRecord& r) {
            io(r.nType);
            io(r.nLen);
            io(r.pData);
        });
    }
};

#endif
