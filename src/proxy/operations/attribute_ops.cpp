#include "proxy/det_proxy.h"

#include <cstring>

CDetProxy::Decision CDetProxy::CheckList(const void* list, int32_t count, int32_t capacity,
                                         const wchar_t* tooMany)
{
    if (!list)
        return ERR_INVALID_PARAM;
    if (count <= capacity)
        return kGoOn;
    m_pLog->debug(L"%s", tooMany);
    return ERR_INVALID_PARAM;
}

void CDetProxy::CopyRecords(void* list, const void* records, int32_t count, size_t recordSize)
{
    if (count > 0)
        std::memcpy(list, records, recordSize * size_t(count));
}

void CDetProxy::SendBlock(const BlockData* pBlock)
{
    // The slot has no result: the caller learns nothing of the outcome, refusals included.
    SendBlockResult(pBlock);
}

int32_t CDetProxy::SendBlockResult(const BlockData* pBlock)
{
    // The mailbox carries no result of the service's: ERR_OK once it has taken the block.
    return Transact(
        m_csWrite, &SharedRegion::sendBlock,
        [&] { return Required(pBlock); },
        [&](SendBlockMailbox& b) { std::memcpy(b.block, pBlock, sizeof(b.block)); },
        NoOutputs());
}

int32_t CDetProxy::GetAttr(int32_t nAttrID, AttrValue* pValue)
{
    return Transact(
        m_csRead, &SharedRegion::getAttr,
        [&]() -> Decision {
            if (!pValue)
                return ERR_INVALID_PARAM;
            // Two attributes have an answer of their own while no service is there.
            if (!m_bConnected && (nAttrID == kOfflineAttr1 || nAttrID == kOfflineAttr2)) {
                std::memset(pValue->bytes, 0, 8);
                return ERR_OK;
            }
            return kGoOn;
        },
        [&](GetAttrMailbox& b) { b.nAttrID = nAttrID; },
        [&](const GetAttrMailbox& b, int32_t) {
            std::memcpy(pValue->bytes, b.value, sizeof(b.value));
        });
}

int32_t CDetProxy::SetAttr(int32_t nAttrID, const AttrValue* pValue)
{
    return Transact(
        m_csWrite, &SharedRegion::setAttr,
        [&]() -> Decision {
            if (pValue)
                return kGoOn;
            m_pLog->debug(L"SetAttr failed, Parameter can not be null, AttrID = %d", nAttrID);
            return ERR_INVALID_PARAM;
        },
        [&](SetAttrMailbox& b) {
            b.nAttrID = nAttrID;
            std::memcpy(b.value, pValue->bytes, sizeof(b.value));
        },
        NoOutputs());
}

int32_t CDetProxy::GetAttrCount(int32_t* pCount)
{
    return Transact(
        m_csRead, &SharedRegion::getAttrCount,
        [&] { return Required(pCount); },
        NoInputs(), [&](const CountMailbox& b, int32_t) { *pCount = b.nCount; });
}

int32_t CDetProxy::GetAttrIDList(int32_t* pIDs, int32_t nCount)
{
    return Transact(
        m_csRead, &SharedRegion::getAttrIDList,
        [&] {
            return CheckList(pIDs, nCount, MAX_ATTR_IDS,
                             L"GetAttrIDList() failed, too much attrs to get");
        },
        [&](GetAttrIDListMailbox& b) { b.nCount = nCount; },
        [&](const GetAttrIDListMailbox& b, int32_t) {
            CopyRecords(pIDs, b.ids, nCount, sizeof(int32_t));
        });
}

int32_t CDetProxy::GetAttrInfo(int32_t nAttrID, AttrInfo* pInfo)
{
    return Transact(
        m_csRead, &SharedRegion::getAttrInfo,
        [&] { return Required(pInfo); },
        [&](GetAttrInfoMailbox& b) { b.nAttrID = nAttrID; },
        [&](const GetAttrInfoMailbox& b, int32_t) {
            std::memcpy(pInfo->bytes, b.info, sizeof(b.info));
        });
}
