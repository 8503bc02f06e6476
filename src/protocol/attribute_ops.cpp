#include "protocol/exchange.h"

#include <cstring>

void CDetProxy::SendBlock(const BlockData* pBlock)
{
    CSectionGuard guard(m_csWrite);
    if (!pBlock || !m_bConnected)
        return;
    SendBlockMailbox& box = m_pShared->sendBlock;
    if (LoadAcquire(box.nPending) == 1)
        return;
    std::memcpy(box.block, pBlock, sizeof(box.block));
    // The mailbox has no result: the caller learns nothing of the outcome.
    WaitForReply(box.nPending);
}

int32_t CDetProxy::GetAttr(int32_t nAttrID, AttrValue* pValue)
{
    CSectionGuard guard(m_csRead);
    if (!pValue)
        return ERR_INVALID_PARAM;
    if (!m_bConnected) {
        if (nAttrID == kOfflineAttr1 || nAttrID == kOfflineAttr2) {
            std::memset(pValue->bytes, 0, 8);
            return ERR_OK;
        }
        return ERR_NOT_CONNECTED;
    }
    GetAttrMailbox& box = m_pShared->getAttr;
    int32_t result = 0;
    if (Exchange(box, [&](GetAttrMailbox& b) { b.nAttrID = nAttrID; }, &result))
        std::memcpy(pValue->bytes, box.value, sizeof(box.value));
    return result;
}

int32_t CDetProxy::SetAttr(int32_t nAttrID, const AttrValue* pValue)
{
    CSectionGuard guard(m_csWrite);
    if (!pValue) {
        m_pLog->debug(L"SetAttr failed, Parameter can not be null, AttrID = %d", nAttrID);
        return ERR_INVALID_PARAM;
    }
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    int32_t result = 0;
    Exchange(m_pShared->setAttr,
             [&](SetAttrMailbox& b) {
                 b.nAttrID = nAttrID;
                 std::memcpy(b.value, pValue->bytes, sizeof(b.value));
             },
             &result);
    return result;
}

int32_t CDetProxy::GetAttrCount(int32_t* pCount)
{
    CSectionGuard guard(m_csRead);
    if (!pCount)
        return ERR_INVALID_PARAM;
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    CountMailbox& box = m_pShared->getAttrCount;
    int32_t result = 0;
    if (Exchange(box, [](CountMailbox&) {}, &result))
        *pCount = box.nCount;
    return result;
}

int32_t CDetProxy::GetAttrIDList(int32_t* pIDs, int32_t nCount)
{
    CSectionGuard guard(m_csRead);
    if (!pIDs)
        return ERR_INVALID_PARAM;
    if (nCount > MAX_ATTR_IDS) {
        m_pLog->debug(L"GetAttrIDList() failed, too much attrs to get");
        return ERR_INVALID_PARAM;
    }
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    GetAttrIDListMailbox& box = m_pShared->getAttrIDList;
    int32_t result = 0;
    if (Exchange(box, [&](GetAttrIDListMailbox& b) { b.nCount = nCount; }, &result) && nCount > 0)
        std::memcpy(pIDs, box.ids, sizeof(int32_t) * size_t(nCount));
    return result;
}

int32_t CDetProxy::GetAttrInfo(int32_t nAttrID, AttrInfo* pInfo)
{
    CSectionGuard guard(m_csRead);
    if (!pInfo)
        return ERR_INVALID_PARAM;
    if (!m_bConnected)
        return ERR_NOT_CONNECTED;
    GetAttrInfoMailbox& box = m_pShared->getAttrInfo;
    int32_t result = 0;
    if (Exchange(box, [&](GetAttrInfoMailbox& b) { b.nAttrID = nAttrID; }, &result))
        std::memcpy(pInfo->bytes, box.info, sizeof(box.info));
    return result;
}
