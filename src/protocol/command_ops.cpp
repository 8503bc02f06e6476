#include "proxy/det_proxy.h"
#include "protocol/params.h"

#include <cstring>

namespace {
constexpr int32_t kCmdReplyRecord0 = 2005;  // reply data comes back in record 0
constexpr int32_t kCmdReplyRecord2 = 3022;  // reply data comes back in record 2
}  // namespace

int32_t CDetProxy::Invoke(int32_t nCmdID, CmdParam* pParams, int32_t nParCount)
{
    return Transact(
        m_csWrite, &SharedRegion::invoke,
        [&]() -> Decision {
            if (!pParams && nParCount > 0) {
                m_pLog->debug(L"Invoke failed, Parameter can not be null while nParCount = %d",
                              nParCount);
                return ERR_INVALID_PARAM;
            }
            // Refused on the count alone: the caller's array may be far shorter than it says.
            if (!RecordsFit(nParCount, sizeof(InvokeMailbox::params)))
                return ERR_PARAMS_TOO_LARGE;
            return kGoOn;
        },
        [&](InvokeMailbox& b) -> int32_t {
            // A client thread may be changing the records: each is read once, as it is packed,
            // so a bad blob is found only here.
            const PackOutcome packed = PackParams(pParams, nParCount, b.params, sizeof(b.params));
            if (packed.result == ERR_INVALID_PARAM)
                m_pLog->debug(
                    L"Invoke failed, blob parameter %d has nLen = %d and no readable data",
                    packed.badRecord, packed.badLen);
            if (packed.result != ERR_OK)
                return packed.result;
            b.nCmdID = nCmdID;
            b.nParCount = nParCount;
            return ERR_OK;
        },
        [&](InvokeMailbox& b, int32_t result) {
            if (result == ERR_OK)
                CopyBackReply(b, nCmdID, pParams, nParCount);
        });
}

void CDetProxy::CopyBackReply(InvokeMailbox& box, int32_t nCmdID, CmdParam* pParams,
                              int32_t nParCount)
{
    int32_t k = 0;
    if (nCmdID == kCmdReplyRecord0)
        k = 0;
    else if (nCmdID == kCmdReplyRecord2)
        k = 2;
    else
        return;
    if (!pParams || nParCount < k + 1)
        return;
    // The caller's record is read once, like every record of the caller's.
    const CmdParam& target = pParams[k];
    const int32_t targetType = target.nType;
    const int32_t capacity = target.nLen;
    void* const buffer = target.pData;
    // Only a blob record names a buffer of the caller's; any other record's last words are data.
    if (targetType != PARAM_BLOB || capacity <= 0 || !buffer)
        return;

    const int32_t replyCount = box.nParCount;
    if (replyCount < k + 1)
        return;
    ReplyRecord reply;
    LocateReplyData(box.params, replyCount, sizeof(box.params), nullptr, k, &reply);
    if (!reply.laidOut) {
        // The peer announced records or data outside the area: nothing of it is trusted.
        m_Logger->always(L"Invoke %d: malformed reply, record %d lies outside the parameter area",
                         nCmdID, k);
        std::memset(buffer, 0, size_t(capacity));
        return;
    }
    if (reply.type != PARAM_BLOB || reply.dataLen == 0)
        return;
    if (reply.dataLen <= uint32_t(capacity))
        std::memcpy(buffer, box.params + reply.dataOffset, reply.dataLen);
    else
        std::memset(buffer, 0, size_t(capacity));
}

int32_t CDetProxy::Signal()
{
    return Transact(m_csWrite, &SharedRegion::signal, NoChecks(), NoInputs(), NoOutputs());
}

int32_t CDetProxy::GetCommandCount(int32_t* pCount)
{
    return Transact(
        m_csRead, &SharedRegion::getCommandCount, [&] { return Required(pCount); }, NoInputs(),
        [&](const CountMailbox& b, int32_t) { *pCount = b.nCount; });
}

int32_t CDetProxy::GetCommandInfoList(CommandInfo* pInfos, int32_t nCount)
{
    return Transact(
        m_csRead, &SharedRegion::getCommandInfoList,
        [&] {
            return CheckList(pInfos, nCount, MAX_COMMAND_INFOS,
                             L"GetCommandInfoList() failed, too much command to get");
        },
        [&](GetCommandInfoListMailbox& b) { b.nCount = nCount; },
        [&](const GetCommandInfoListMailbox& b, int32_t) {
            CopyRecords(pInfos, b.cmdInfos, nCount, COMMAND_INFO_SIZE);
        });
}

int32_t CDetProxy::GetCmdParamCount(int32_t nCmdID, int32_t* pCount)
{
    return Transact(
        m_csRead, &SharedRegion::getCmdParamCount, [&] { return Required(pCount); },
        [&](GetCmdParamCountMailbox& b) { b.nCmdID = nCmdID; },
        [&](const GetCmdParamCountMailbox& b, int32_t) { *pCount = b.nCount; });
}

int32_t CDetProxy::GetCmdParamInfo(int32_t nCmdID, CmdParamInfo* pInfos, int32_t nCount)
{
    return Transact(
        m_csRead, &SharedRegion::getCmdParamInfo,
        [&] {
            return CheckList(pInfos, nCount, MAX_CMD_PARAM_INFOS,
                             L"GetCmdParamInfo() failed, too much command info to get");
        },
        [&](GetCmdParamInfoMailbox& b) {
            b.nCmdID = nCmdID;
            b.nCount = nCount;
        },
        [&](const GetCmdParamInfoMailbox& b, int32_t) {
            CopyRecords(pInfos, b.paramInfos, nCount, CMD_PARAM_INFO_SIZE);
        });
}

int32_t CDetProxy::Reserved1(int32_t, int32_t)
{
    return ERR_UNAVAILABLE;
}

int32_t CDetProxy::Reserved2()
{
    return ERR_UNAVAILABLE;
}

int32_t CDetProxy::Reserved3(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return ERR_UNAVAILABLE;
}

int32_t CDetProxy::Reserved4(int32_t, int32_t, int32_t, int32_t)
{
    return ERR_UNAVAILABLE;
}
