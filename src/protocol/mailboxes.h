// The twelve mailboxes, described once: every list of them (the proxy's, the service's, the
// tests') is this table, so a mailbox added to the layout cannot be missed anywhere.
#ifndef DETPROXY_PROTOCOL_MAILBOXES_H
#define DETPROXY_PROTOCOL_MAILBOXES_H

#include "protocol/shared_region.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

enum class Mailbox
{
    SendBlock,
    GetAttr,
    SetAttr,
    Invoke,
    Signal,
    GetAttrCount,
    GetAttrIDList,
    GetAttrInfo,
    GetCommandCount,
    GetCommandInfoList,
    GetCmdParamCount,
    GetCmdParamInfo,  // the last: kMailboxCount follows from it
};
inline constexpr int kMailboxCount = static_cast<int>(Mailbox::GetCmdParamInfo) + 1;

struct MailboxInfo
{
    Mailbox box;
    const char* name;       // also the operation's name
    uint32_t offset;        // of its nPending, in the region
    uint32_t size;
    uint32_t resultOffset;  // of its nResult, in the region; 0: the mailbox has none
};

#define DETPROXY_MAILBOX(name, field, result) \
    MailboxInfo{Mailbox::name, #name, offsetof(SharedRegion, field), \
                sizeof(SharedRegion::field), result}
#define DETPROXY_RESULT(field) offsetof(SharedRegion, field.nResult)

inline constexpr MailboxInfo kMailboxes[] = {
    DETPROXY_MAILBOX(SendBlock, sendBlock, 0),
    DETPROXY_MAILBOX(GetAttr, getAttr, DETPROXY_RESULT(getAttr)),
    DETPROXY_MAILBOX(SetAttr, setAttr, DETPROXY_RESULT(setAttr)),
    DETPROXY_MAILBOX(Invoke, invoke, DETPROXY_RESULT(invoke)),
    DETPROXY_MAILBOX(Signal, signal, DETPROXY_RESULT(signal)),
    DETPROXY_MAILBOX(GetAttrCount, getAttrCount, DETPROXY_RESULT(getAttrCount)),
    DETPROXY_MAILBOX(GetAttrIDList, getAttrIDList, DETPROXY_RESULT(getAttrIDList)),
    DETPROXY_MAILBOX(GetAttrInfo, getAttrInfo, DETPROXY_RESULT(getAttrInfo)),
    DETPROXY_MAILBOX(GetCommandCount, getCommandCount, DETPROXY_RESULT(getCommandCount)),
    DETPROXY_MAILBOX(GetCommandInfoList, getCommandInfoList, DETPROXY_RESULT(getCommandInfoList)),
    DETPROXY_MAILBOX(GetCmdParamCount, getCmdParamCount, DETPROXY_RESULT(getCmdParamCount)),
    DETPROXY_MAILBOX(GetCmdParamInfo, getCmdParamInfo, DETPROXY_RESULT(getCmdParamInfo)),
};
#undef DETPROXY_RESULT
#undef DETPROXY_MAILBOX

constexpr bool MailboxTableIsComplete()
{
    if (std::size(kMailboxes) != size_t(kMailboxCount))
        return false;
    for (int i = 0; i < kMailboxCount; ++i) {
        const MailboxInfo& m = kMailboxes[i];
        if (m.box != static_cast<Mailbox>(i))
            return false;
        // The mailboxes follow one another with no gap, and each result word lies inside its own.
        if (i > 0 && m.offset != kMailboxes[i - 1].offset + kMailboxes[i - 1].size)
            return false;
        if (m.resultOffset != 0 &&
            (m.resultOffset < m.offset || m.resultOffset + 4 > m.offset + m.size))
            return false;
    }
    return kMailboxes[0].offset == offsetof(SharedRegion, sendBlock) &&
           kMailboxes[kMailboxCount - 1].offset + kMailboxes[kMailboxCount - 1].size ==
               offsetof(SharedRegion, event);
}
static_assert(MailboxTableIsComplete(), "one row per mailbox, in layout order");

// The public description of the mailboxes (detproxy/region_layout.h) names and places each one
// as this table does.
constexpr bool MailboxTableMatchesThePublicLayout()
{
    const auto& published = detproxy::region_layout::kMailboxes;
    if (std::size(published) != size_t(kMailboxCount))
        return false;
    for (int i = 0; i < kMailboxCount; ++i) {
        if (kMailboxes[i].offset != published[i].pendingOffset)
            return false;
        if (std::string_view(kMailboxes[i].name) != published[i].name)
            return false;
    }
    return true;
}
static_assert(MailboxTableMatchesThePublicLayout(), "names and pending words as published");

inline const MailboxInfo& MailboxOf(Mailbox box)
{
    return kMailboxes[static_cast<int>(box)];
}

inline const char* MailboxName(Mailbox box)
{
    return MailboxOf(box).name;
}

inline int32_t& PendingWord(SharedRegion& region, Mailbox box)
{
    auto* base = reinterpret_cast<uint8_t*>(&region);
    return *reinterpret_cast<int32_t*>(base + MailboxOf(box).offset);
}

// Null for a mailbox without a result (SendBlock).
inline int32_t* ResultWord(SharedRegion& region, Mailbox box)
{
    const uint32_t at = MailboxOf(box).resultOffset;
    return at ? reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(&region) + at) : nullptr;
}

#endif
