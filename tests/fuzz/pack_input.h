// The input of the packing target: the caller's records, each with what its owner does to it
// right after the proxy has read it, packed into an area of a chosen size.
#ifndef DETPROXY_FUZZ_PACK_INPUT_H
#define DETPROXY_FUZZ_PACK_INPUT_H

#include <cstdint>
#include <vector>

enum PackChange : uint8_t
{
    kKeep,
    kLengthGrows,      // nLen += changeValue
    kLengthSet,        // nLen = changeValue
    kDataCleared,      // pData = null
    kTypeFlips,        // blob <-> self-contained, nLen = changeValue
    kDataElsewhere,    // pData at an empty buffer
    kChangeCount
};

struct PackCallerRecord
{
    int32_t nType = 0;
    int32_t nLen = 0;
    uint8_t nullData = 0;  // odd: pData null; else at a buffer of nLen bytes (of 1 byte where
                           // no area could hold nLen)
    uint8_t change = 0;    // PackChange, modulo kChangeCount
    int32_t changeValue = 0;
};

struct PackInput
{
    uint16_t areaSize = 0;
    int32_t count = 0;  // records past the list repeat it from the start
    std::vector<PackCallerRecord> records;

    template <class IO>
    void Visit(IO& io)
    {
        io(areaSize);
        io(count);
        io.Rest(records, 64, [](auto& io, PackCallerRecord& r) {
            io(r.nType);
            io(r.nLen);
            io(r.nullData);
            io(r.change);
            io(r.changeValue);
        });
    }
};

#endif
