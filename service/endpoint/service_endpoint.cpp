#include "endpoint/service_endpoint.h"

#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "util/elapsed.h"

#include <cstring>

ServiceEndpoint::~ServiceEndpoint()
{
    Close();
}

bool ServiceEndpoint::Open(const std::wstring& regionName, uint32_t timeoutMs)
{
    Close();
    const uint32_t start = platform::TickCount();
    for (;;) {
        // A region that opens but does not map keeps its handle for the next try.
        if (!m_region.GetHandle())
            m_region.Reset(platform::OpenNamedRegion(regionName));
        if (m_region.Map() && LoadAcquire(m_region->nProxyBeat) != 0)
            return true;
        if (ElapsedSince(start) > timeoutMs) {
            Close();
            return false;
        }
        platform::SleepMs(5);
    }
}

void ServiceEndpoint::Close()
{
    m_region.Reset();
    m_seen.fill(false);
}

void ServiceEndpoint::Beat()
{
    StoreRelease(m_region->nServiceBeat,
                 int32_t(uint32_t(LoadAcquire(m_region->nServiceBeat)) + 1u));
}

void ServiceEndpoint::SetServiceBeat(int32_t value)
{
    StoreRelease(m_region->nServiceBeat, value);
}

int32_t ServiceEndpoint::ProxyBeat() const
{
    return LoadAcquire(m_region->nProxyBeat);
}

bool ServiceEndpoint::ShutdownRequested() const
{
    return LoadAcquire(m_region->nShutdown) == 1;
}

void ServiceEndpoint::SetPolicy(Mailbox box, const MailboxPolicy& policy)
{
    m_policy[static_cast<int>(box)] = policy;
}

void ServiceEndpoint::Serve(IServiceHandler& handler)
{
    for (int i = 0; i < kMailboxCount; ++i) {
        const Mailbox box = static_cast<Mailbox>(i);
        if (LoadAcquire(PendingWord(*m_region, box)) != 1) {
            m_seen[i] = false;
            continue;
        }
        const MailboxPolicy& policy = m_policy[i];
        if (!m_seen[i]) {
            m_seen[i] = true;
            m_seenAt[i] = platform::TickCount();
        }
        if (policy.exitUnanswered) {
            m_exitRequested = &MailboxOf(box);
            return;
        }
        if (policy.noReply || ElapsedSince(m_seenAt[i]) < policy.delayMs ||
            m_answered >= m_answerLimit)
            continue;
        Answer(handler, box);
        ++m_answered;
        m_seen[i] = false;
    }
}

void ServiceEndpoint::Answer(IServiceHandler& handler, Mailbox box)
{
    SharedRegion& r = *m_region;
    int32_t result = 0;
    switch (box) {
    case Mailbox::SendBlock: handler.SendBlock(r.sendBlock.block); break;
    case Mailbox::GetAttr: result = handler.GetAttr(r.getAttr.nAttrID, r.getAttr.value); break;
    case Mailbox::SetAttr: result = handler.SetAttr(r.setAttr.nAttrID, r.setAttr.value); break;
    case Mailbox::Invoke: result = handler.Invoke(r.invoke); break;
    case Mailbox::Signal: result = handler.Signal(); break;
    case Mailbox::GetAttrCount: result = handler.GetAttrCount(&r.getAttrCount.nCount); break;
    case Mailbox::GetAttrIDList:
        result = handler.GetAttrIDList(r.getAttrIDList.nCount, r.getAttrIDList.ids);
        break;
    case Mailbox::GetAttrInfo:
        result = handler.GetAttrInfo(r.getAttrInfo.nAttrID, r.getAttrInfo.info);
        break;
    case Mailbox::GetCommandCount:
        result = handler.GetCommandCount(&r.getCommandCount.nCount);
        break;
    case Mailbox::GetCommandInfoList:
        result = handler.GetCommandInfoList(r.getCommandInfoList.nCount,
                                            r.getCommandInfoList.cmdInfos);
        break;
    case Mailbox::GetCmdParamCount:
        result = handler.GetCmdParamCount(r.getCmdParamCount.nCmdID, &r.getCmdParamCount.nCount);
        break;
    case Mailbox::GetCmdParamInfo:
        result = handler.GetCmdParamInfo(r.getCmdParamInfo.nCmdID, r.getCmdParamInfo.nCount,
                                         r.getCmdParamInfo.paramInfos);
        break;
    }
    const MailboxPolicy& policy = m_policy[static_cast<int>(box)];
    if (policy.overrideResult)
        result = policy.result;
    if (int32_t* word = ResultWord(r, box))
        *word = result;
    // Outputs first, the flag last.
    StoreRelease(PendingWord(r, box), 0);
    handler.Answered(box);
}

bool ServiceEndpoint::EventBlockFree() const
{
    return LoadAcquire(m_region->event.nEventPending) == 0;
}

bool ServiceEndpoint::PostEvent(const EventValues& v, const uint8_t* info)
{
    if (!EventBlockFree())
        return false;
    EventBlock& e = m_region->event;
    e.nValue1 = v.nValue1;
    e.nEventCode = v.nEventCode;
    e.nValue2 = v.nValue2;
    e.nValue3 = v.nValue3;
    e.nValue4 = v.nValue4;
    if (info)
        std::memcpy(e.eventInfo, info, sizeof(e.eventInfo));
    else
        std::memset(e.eventInfo, 0, sizeof(e.eventInfo));
    e.nDataLen = v.nDataLen;
    StoreRelease(e.nEventPending, 1);
    return true;
}
