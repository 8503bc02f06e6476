/**
 * @file
 * Where a tool that watches a live connection (detctl inspect) finds the words it shows in the
 * shared region (C++17). Read-only facts for observers: a client drives the detector through
 * IDetector, never through the region. The proxy and the service check their layout against
 * these values at compile time.
 *
 * The region is a named file mapping of kRegionSize bytes. Its name is the work directory given
 * to CreateDetectorObj ending in one separator (one that ends in n > 1 keeps n - 1 of them), with
 * every ':', '/' and '\\' replaced by '_': "C:\\data\\Det1" and "C:\\data\\Det1\\" are
 * both "C__data_Det1_".
 */
#ifndef DETPROXY_REGION_LAYOUT_H
#define DETPROXY_REGION_LAYOUT_H

#include <stdint.h>

/// The region's layout, as byte offsets from its start.
namespace detproxy::region_layout {

/// Bytes of the region.
inline constexpr uint32_t kRegionSize = 117504560;

/// The service's heartbeat counter, incremented by the service.
inline constexpr uint32_t kServiceBeatOffset = 0x0000000;
/// The proxy's heartbeat counter, incremented by the proxy.
inline constexpr uint32_t kProxyBeatOffset = 0x0000004;
/// The proxy's shutdown request: 1 once the service is to end.
inline constexpr uint32_t kShutdownOffset = 0x0000008;

/// One mailbox per operation; its pending word is 1 while a request waits for its reply.
struct MailboxPending
{
    const char* name;        ///< The operation's name.
    uint32_t pendingOffset;  ///< The offset of its pending word.
};

/// Every operation's mailbox, in the region's order.
inline constexpr MailboxPending kMailboxes[] = {
    {"SendBlock", 0x000000C},
    {"GetAttr", 0x000029C},
    {"SetAttr", 0x00004B4},
    {"Invoke", 0x00006CC},
    {"Signal", 0x38006DC},
    {"GetAttrCount", 0x38006E4},
    {"GetAttrIDList", 0x38006F0},
    {"GetAttrInfo", 0x38016FC},
    {"GetCommandCount", 0x3801AAC},
    {"GetCommandInfoList", 0x3801AB8},
    {"GetCmdParamCount", 0x380E904},
    {"GetCmdParamInfo", 0x380E914},
};

/// The event block's flag: 1 while a posted event waits for the proxy, 0 when the block is free.
inline constexpr uint32_t kEventPendingOffset = 0x380F914;
/// The code of the last event posted.
inline constexpr uint32_t kEventCodeOffset = 0x380F91C;
/// The event data area begins here; everything above lies before it.
inline constexpr uint32_t kEventDataOffset = 0x380FA30;

}  // namespace detproxy::region_layout

#endif
