#include "proxy/det_proxy.h"
#include "protocol/params.h"

#include <cstring>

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
            // A count too large for the area is refused by the packing, on the count alone and
            // before any record is read, once the connection and the mailbox have been tested.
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
    if (CopyReplyData(box.params, sizeof(box.params), box.nParCount, nCmdID, pParams,
                      nParCount) == ReplyCopy::Malformed)
        m_Logger->always(L"Invoke %d: malformed reply, record %d lies outside the parameter area",
                         nCmdID, ReplyDataRecord(nCmdID));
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
