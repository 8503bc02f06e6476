// The byte layout of the region shared by the proxy and the service. Both sides include this
// header; every offset is checked at compile time below, so neither can drift from the other.
#ifndef DETPROXY_PROTOCOL_SHARED_REGION_H
#define DETPROXY_PROTOCOL_SHARED_REGION_H

#include "detproxy/detproxy.h"
#include "detproxy/region_layout.h"
#include "protocol/width.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace region {

constexpr uint32_t kRegionSize = detproxy::region_layout::kRegionSize;  // 0x700FA30
constexpr uint32_t kParamsSize = 0x3800000;    // Invoke parameter area
constexpr uint32_t kEventDataSize = EVENT_DATA_SIZE;  // event data area, 0x3800000
constexpr uint32_t kEventInfoSize = 256;

}  // namespace region

struct SendBlockMailbox
{
    int32_t nPending;
    uint8_t block[BLOCK_DATA_SIZE];
};

struct GetAttrMailbox
{
    int32_t nPending;
    int32_t nAttrID;  // in
    int32_t nResult;  // out
    uint8_t value[ATTR_VALUE_SIZE];  // out
};

struct SetAttrMailbox
{
    int32_t nPending;
    int32_t nAttrID;                 // in
    uint8_t value[ATTR_VALUE_SIZE];  // in
    int32_t nResult;                 // out
};

struct InvokeMailbox
{
    int32_t nPending;
    int32_t nCmdID;     // in
    int32_t nParCount;  // in, read back with the reply
    uint8_t params[region::kParamsSize];  // records, then blob data in record order
    int32_t nResult;    // out
};

struct SignalMailbox
{
    int32_t nPending;
    int32_t nResult;  // out
};

struct CountMailbox  // GetAttrCount, GetCommandCount
{
    int32_t nPending;
    int32_t nResult;  // out
    int32_t nCount;   // out
};

struct GetAttrIDListMailbox
{
    int32_t nPending;
    int32_t nCount;   // in: identifiers requested
    int32_t nResult;  // out
    int32_t ids[MAX_ATTR_IDS];  // out
};

struct GetAttrInfoMailbox
{
    int32_t nPending;
    int32_t nAttrID;  // in
    int32_t nResult;  // out
    uint8_t info[ATTR_INFO_SIZE];  // out
};

struct GetCommandInfoListMailbox
{
    int32_t nPending;
    int32_t nCount;   // in: records requested
    int32_t nResult;  // out
    uint8_t cmdInfos[MAX_COMMAND_INFOS * COMMAND_INFO_SIZE];  // out
};

struct GetCmdParamCountMailbox
{
    int32_t nPending;
    int32_t nCmdID;   // in
    int32_t nResult;  // out
    int32_t nCount;   // out
};

struct GetCmdParamInfoMailbox
{
    int32_t nPending;
    int32_t nCmdID;   // in
    int32_t nCount;   // in: records requested
    int32_t nResult;  // out
    uint8_t paramInfos[MAX_CMD_PARAM_INFOS * CMD_PARAM_INFO_SIZE];  // out
};

struct EventBlock
{
    int32_t nEventPending;  // 1: an event waits for the proxy; 0: free for the service
    int32_t nValue1;
    int32_t nEventCode;
    int32_t nValue2;
    int32_t nValue3;
    int32_t nValue4;
    uint8_t eventInfo[region::kEventInfoSize];
    int32_t nDataLen;       // bytes of eventData in use; data is passed only when above 0
};

struct SharedRegion
{
    int32_t nServiceBeat;  // incremented by the service
    int32_t nProxyBeat;    // incremented by the proxy
    int32_t nShutdown;     // 1: the proxy is shutting down
    SendBlockMailbox sendBlock;
    GetAttrMailbox getAttr;
    SetAttrMailbox setAttr;
    InvokeMailbox invoke;
    SignalMailbox signal;
    CountMailbox getAttrCount;
    GetAttrIDListMailbox getAttrIDList;
    GetAttrInfoMailbox getAttrInfo;
    CountMailbox getCommandCount;
    GetCommandInfoListMailbox getCommandInfoList;
    GetCmdParamCountMailbox getCmdParamCount;
    GetCmdParamInfoMailbox getCmdParamInfo;
    EventBlock event;
    uint8_t eventData[region::kEventDataSize];  // for image events: ImageHeader, then two images
};

namespace region {
constexpr uint32_t kImageDataOffset = sizeof(ImageHeader);  // first image, inside eventData
}

// The layout table, field by field.
#define DETPROXY_AT(field, offset, size)                                        \
    static_assert(offsetof(SharedRegion, field) == (offset), #field " offset"); \
    static_assert(sizeof(std::declval<SharedRegion&>().field) == (size), #field " size")

DETPROXY_AT(nServiceBeat, 0x0000000, 4);
DETPROXY_AT(nProxyBeat, 0x0000004, 4);
DETPROXY_AT(nShutdown, 0x0000008, 4);
DETPROXY_AT(sendBlock, 0x000000C, 656);
DETPROXY_AT(sendBlock.nPending, 0x000000C, 4);
DETPROXY_AT(sendBlock.block, 0x0000010, 652);
DETPROXY_AT(getAttr, 0x000029C, 536);
DETPROXY_AT(getAttr.nAttrID, 0x00002A0, 4);
DETPROXY_AT(getAttr.nResult, 0x00002A4, 4);
DETPROXY_AT(getAttr.value, 0x00002A8, 524);
DETPROXY_AT(setAttr, 0x00004B4, 536);
DETPROXY_AT(setAttr.nAttrID, 0x00004B8, 4);
DETPROXY_AT(setAttr.value, 0x00004BC, 524);
DETPROXY_AT(setAttr.nResult, 0x00006C8, 4);
DETPROXY_AT(invoke, 0x00006CC, 58720272);
DETPROXY_AT(invoke.nCmdID, 0x00006D0, 4);
DETPROXY_AT(invoke.nParCount, 0x00006D4, 4);
DETPROXY_AT(invoke.params, 0x00006D8, 0x3800000);
DETPROXY_AT(invoke.nResult, 0x38006D8, 4);
DETPROXY_AT(signal, 0x38006DC, 8);
DETPROXY_AT(signal.nResult, 0x38006E0, 4);
DETPROXY_AT(getAttrCount, 0x38006E4, 12);
DETPROXY_AT(getAttrCount.nResult, 0x38006E8, 4);
DETPROXY_AT(getAttrCount.nCount, 0x38006EC, 4);
DETPROXY_AT(getAttrIDList, 0x38006F0, 4108);
DETPROXY_AT(getAttrIDList.nCount, 0x38006F4, 4);
DETPROXY_AT(getAttrIDList.nResult, 0x38006F8, 4);
DETPROXY_AT(getAttrIDList.ids, 0x38006FC, 4096);
DETPROXY_AT(getAttrInfo, 0x38016FC, 944);
DETPROXY_AT(getAttrInfo.nAttrID, 0x3801700, 4);
DETPROXY_AT(getAttrInfo.nResult, 0x3801704, 4);
DETPROXY_AT(getAttrInfo.info, 0x3801708, 932);
DETPROXY_AT(getCommandCount, 0x3801AAC, 12);
DETPROXY_AT(getCommandCount.nResult, 0x3801AB0, 4);
DETPROXY_AT(getCommandCount.nCount, 0x3801AB4, 4);
DETPROXY_AT(getCommandInfoList, 0x3801AB8, 52812);
DETPROXY_AT(getCommandInfoList.nCount, 0x3801ABC, 4);
DETPROXY_AT(getCommandInfoList.nResult, 0x3801AC0, 4);
DETPROXY_AT(getCommandInfoList.cmdInfos, 0x3801AC4, 52800);
DETPROXY_AT(getCmdParamCount, 0x380E904, 16);
DETPROXY_AT(getCmdParamCount.nCmdID, 0x380E908, 4);
DETPROXY_AT(getCmdParamCount.nResult, 0x380E90C, 4);
DETPROXY_AT(getCmdParamCount.nCount, 0x380E910, 4);
DETPROXY_AT(getCmdParamInfo, 0x380E914, 4096);
DETPROXY_AT(getCmdParamInfo.nCmdID, 0x380E918, 4);
DETPROXY_AT(getCmdParamInfo.nCount, 0x380E91C, 4);
DETPROXY_AT(getCmdParamInfo.nResult, 0x380E920, 4);
DETPROXY_AT(getCmdParamInfo.paramInfos, 0x380E924, 4080);
DETPROXY_AT(event, 0x380F914, 284);
DETPROXY_AT(event.nValue1, 0x380F918, 4);
DETPROXY_AT(event.nEventCode, 0x380F91C, 4);
DETPROXY_AT(event.nValue2, 0x380F920, 4);
DETPROXY_AT(event.nValue3, 0x380F924, 4);
DETPROXY_AT(event.nValue4, 0x380F928, 4);
DETPROXY_AT(event.eventInfo, 0x380F92C, 256);
DETPROXY_AT(event.nDataLen, 0x380FA2C, 4);
DETPROXY_AT(eventData, 0x380FA30, 0x3800000);
#undef DETPROXY_AT

static_assert(sizeof(SharedRegion) == region::kRegionSize, "the areas tile the region exactly");

// What observers are told (detproxy/region_layout.h) is this layout.
namespace region_layout_check {
namespace public_layout = detproxy::region_layout;
static_assert(offsetof(SharedRegion, nServiceBeat) == public_layout::kServiceBeatOffset);
static_assert(offsetof(SharedRegion, nProxyBeat) == public_layout::kProxyBeatOffset);
static_assert(offsetof(SharedRegion, nShutdown) == public_layout::kShutdownOffset);
static_assert(offsetof(SharedRegion, event.nEventPending) == public_layout::kEventPendingOffset);
static_assert(offsetof(SharedRegion, event.nEventCode) == public_layout::kEventCodeOffset);
static_assert(offsetof(SharedRegion, eventData) == public_layout::kEventDataOffset);
}  // namespace region_layout_check
static_assert(offsetof(ImageHeader, nDim2) == 4 && offsetof(ImageHeader, pImage1) == 12 &&
                  offsetof(ImageHeader, pImage2) == 20 && sizeof(ImageHeader) == 24,
              "ImageHeader layout");
static_assert(offsetof(RegionCmdParam, nLen) == 528 && offsetof(RegionCmdParam, pData) == 532 &&
                  sizeof(RegionCmdParam) == CMD_PARAM_SIZE,
              "the parameter area's record layout");

#endif
