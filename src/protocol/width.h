// Everything that differs between the 32-bit and the 64-bit proxy. Both drive the same 32-bit
// service over the same region, so the region's words stay what they are in the 32-bit build;
// what a 64-bit client hands over and gets back is translated here, and only here.
#ifndef DETPROXY_PROTOCOL_WIDTH_H
#define DETPROXY_PROTOCOL_WIDTH_H

#include "detproxy/detproxy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace width {

constexpr bool kIs64Bit = sizeof(void*) == 8;

// What the proxy writes into the region's 32-bit address fields (a packed record's pData,
// ImageHeader's pImage1 and pImage2): the low 32 bits of the address in the proxy's process. In
// the 32-bit build that is the address itself; in the 64-bit build the service, which locates
// everything by offsets, sees the same kind of word, and a client finds the images with
// DetectorImage1 and DetectorImage2 instead.
inline uint32_t RegionAddress(const void* address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Where the proxy looks for the service executable. A 64-bit process cannot load the 32-bit
// driver module, so the 64-bit proxy looks beside itself (where the SDK places the simulator)
// and then beside the executable.
enum class ServiceSearch
{
    DriverModuleThenExecutable,
    OwnModuleThenExecutable
};
constexpr ServiceSearch kServiceSearch =
    kIs64Bit ? ServiceSearch::OwnModuleThenExecutable : ServiceSearch::DriverModuleThenExecutable;

}  // namespace width

// An Invoke parameter record as the region holds it: 536 bytes, its pData a 32-bit word. In the
// 32-bit build it is laid out as the client's CmdParam; the 64-bit CmdParam (CMD_PARAM_SIZE_X64
// bytes) carries a native pointer and is packed into this form.
struct RegionCmdParam
{
    int32_t nType;
    uint8_t content[524];
    int32_t nLen;
    uint32_t pData;
};

// The client's record puts nType, content and nLen where the region's does.
static_assert(offsetof(CmdParam, nLen) == 528);
static_assert(!width::kIs64Bit || offsetof(CmdParam, pData) == 536);
static_assert(width::kIs64Bit || offsetof(CmdParam, pData) == 532);

namespace width {

// The region's form of a client record: nType, content and nLen as they are, pData cut to its
// low 32 bits. A record that is not a blob is self-contained: its nLen and the low 32 bits of
// its pData are its last eight bytes in the region, which in the 32-bit build is the whole of
// the client's record.
inline RegionCmdParam ToRegionRecord(const CmdParam& record)
{
    RegionCmdParam out;
    out.nType = record.nType;
    std::memcpy(out.content, record.content, sizeof(out.content));
    out.nLen = record.nLen;
    out.pData = RegionAddress(record.pData);
    return out;
}

}  // namespace width

#endif
