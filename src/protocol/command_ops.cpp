#include "protocol/exchange.h"
#include "protocol/params.h"

#include <cstring>

namespace {
constexpr int32_t kCmdReplyRecord0 = 2005;  // reply data comes back in record 0
constexpr int32_t kCmdReplyRecord2 = 3022;  // reply data comes back in record 2
}  // namespace

int32_t CDetProxy::Invoke(int32_t nCmdID, CmdParam* pParams, int32_t nParCount)
{
    CSectionGuard guard(m_csWrite);
    if (!pParams && nParCount > 0) {
        m_pLog->debug(L"Invoke failed, Parameter can not be null while nParCount = %d", nParCount);
        return ERR_INVALID_PARAM;
    }
    if (!RecordsFit(nParCount, sizeof(InvokeMailbox::params)))
        return ERR_PARAMS_TOO_LARGE;
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    InvokeMailbox& box = m_pShared->invoke;
    if (LoadAcquire(box.nPending) == 1)
        return ERR_BUSY;
    // A client thread may be changing the records: each is read once, as it is packed, so a bad
    // blob is found only here.
    const PackOutcome packed = PackParams(pParams, nParCount, box.params, sizeof(box.params));
    if (packed.result == ERR_INVALID_PARAM) {
        m_pLog->debug(L"Invoke failed, blob parameter %d has nLen = %d and no readable data",
                      packed.badRecord, packed.badLen);
        return ERR_INVALID_PARAM;
    }
    if (packed.result != ERR_OK)
        return packed.result;
    box.nCmdID = nCmdID;
    box.nParCount = nParCount;
    if (!WaitForReply(box.nPending))
        return ERR_NO_REPLY;
    const int32_t result = box.nResult;
    if (result != 0)
        return result;
    CopyBackReply(nCmdID, pParams, nParCount);
    return ERR_OK;
}

void CDetProxy::CopyBackReply(int32_t nCmdID, CmdParam* pParams, int32_t nParCount)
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
    CmdParam& target = pParams[k];
    // Only a blob record names a buffer of the caller's; any other record's last words are data.
    if (target.nType != PARAM_BLOB || target.nLen <= 0 || !target.pData)
        return;

    InvokeMailbox& box = m_pShared->invoke;
    const int32_t replyCount = box.nParCount;
    if (replyCount < k + 1)
        return;
    int32_t valid = 0;
    auto* reply = reinterpret_cast<CmdParam*>(
        LocateReplyData(box.params, replyCount, sizeof(box.params), &valid));
    const CmdParam& source = reply[k];
    // Each field is read once and the span checked again: the peer can still write into the
    // region after its reply, also over what LocateReplyData has just validated.
    const int32_t replyType = source.nType;
    const int32_t replyLen = source.nLen;
    const uintptr_t areaStart = reinterpret_cast<uintptr_t>(box.params);
    const uintptr_t data = reinterpret_cast<uintptr_t>(source.pData);
    const bool inArea = replyLen >= 0 && data >= areaStart &&
                        data - areaStart <= sizeof(box.params) &&
                        uint64_t(replyLen) <= sizeof(box.params) - (data - areaStart);
    if (valid < k + 1 || (replyType == PARAM_BLOB && replyLen != 0 && !inArea)) {
        // The peer announced records or data outside the area: nothing of it is trusted.
        m_Logger->always(L"Invoke %d: malformed reply, record %d lies outside the parameter area",
                         nCmdID, k);
        std::memset(target.pData, 0, size_t(target.nLen));
        return;
    }
    if (replyType != PARAM_BLOB || replyLen == 0)
        return;
    if (replyLen <= target.nLen)
        std::memcpy(target.pData, reinterpret_cast<const void*>(data), size_t(replyLen));
    else
        std::memset(target.pData, 0, size_t(target.nLen));
}

int32_t CDetProxy::Signal()
{
    CSectionGuard guard(m_csWrite);
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    int32_t result = 0;
    Exchange(m_pShared->signal, [](SignalMailbox&) {}, &result);
    return result;
}

int32_t CDetProxy::GetCommandCount(int32_t* pCount)
{
    CSectionGuard guard(m_csRead);
    if (!pCount)
        return ERR_INVALID_PARAM;
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    CountMailbox& box = m_pShared->getCommandCount;
    int32_t result = 0;
    if (Exchange(box, [](CountMailbox&) {}, &result))
        *pCount = box.nCount;
    return result;
}

int32_t CDetProxy::GetCommandInfoList(CommandInfo* pInfos, int32_t nCount)
{
    CSectionGuard guard(m_csRead);
    if (!pInfos)
        return ERR_INVALID_PARAM;
    if (nCount > MAX_COMMAND_INFOS) {
        m_pLog->debug(L"GetCommandInfoList() failed, too much command to get");
        return ERR_INVALID_PARAM;
    }
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    GetCommandInfoListMailbox& box = m_pShared->getCommandInfoList;
    int32_t result = 0;
    if (Exchange(box, [&](GetCommandInfoListMailbox& b) { b.nCount = nCount; }, &result) &&
        nCount > 0)
        std::memcpy(pInfos, box.cmdInfos, size_t(COMMAND_INFO_SIZE) * size_t(nCount));
    return result;
}

int32_t CDetProxy::GetCmdParamCount(int32_t nCmdID, int32_t* pCount)
{
    CSectionGuard guard(m_csRead);
    if (!pCount)
        return ERR_INVALID_PARAM;
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    GetCmdParamCountMailbox& box = m_pShared->getCmdParamCount;
    int32_t result = 0;
    if (Exchange(box, [&](GetCmdParamCountMailbox& b) { b.nCmdID = nCmdID; }, &result))
        *pCount = box.nCount;
    return result;
}

int32_t CDetProxy::GetCmdParamInfo(int32_t nCmdID, CmdParamInfo* pInfos, int32_t nCount)
{
    CSectionGuard guard(m_csRead);
    if (!pInfos)
        return ERR_INVALID_PARAM;
    if (nCount > MAX_CMD_PARAM_INFOS) {
        m_pLog->debug(L"GetCmdParamInfo() failed, too much command info to get");
        return ERR_INVALID_PARAM;
    }
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    GetCmdParamInfoMailbox& box = m_pShared->getCmdParamInfo;
    int32_t result = 0;
    if (Exchange(box,
                 [&](GetCmdParamInfoMailbox& b) {
                     b.nCmdID = nCmdID;
                     b.nCount = nCount;
                 },
                 &result) &&
        nCount > 0)
        std::memcpy(pInfos, box.paramInfos, size_t(CMD_PARAM_INFO_SIZE) * size_t(nCount));
    return result;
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
