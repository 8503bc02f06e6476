#include "faults/hostile_detector.h"

#include "davrel/ids.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"

#include <algorithm>
#include <cstring>
#include <string>

using hostile::Outputs;

namespace {

void Fill(uint8_t* bytes, size_t n, uint32_t fill)
{
    for (size_t i = 0; i < n; ++i)
        bytes[i] = hostile::FillByte(fill, uint32_t(i));
}

bool Due(uint32_t now, uint32_t at)
{
    return int32_t(now - at) >= 0;
}

}  // namespace

HostileDetector::HostileDetector(uint64_t seed, SharedRegion& region, CLog& log)
    : m_region(region), m_log(log), m_seed(seed)
{
    m_log.always(L"hostile scenario, seed %s: every mailbox answered from edge values, events "
                 L"streamed, until command %d",
                 std::to_wstring(seed).c_str(), int(model::CMD_END_HOSTILITY));
}

int32_t HostileDetector::Answer(Mailbox box, const hostile::RequestShape& request)
{
    const int i = static_cast<int>(box);
    m_later[i].due = false;  // a rewrite belongs to the answer before this one
    m_lastAnswer = hostile::DrawAnswer(m_seed, box, m_answers[i]++, request);
    ++m_answerTotal;
    ScribbleInputs(box, m_lastAnswer.inputScribble);
    if (box == Mailbox::Invoke)
        WriteInvokeReply(m_lastAnswer);
    WriteOutputs(box, m_lastAnswer.first, false);
    return m_lastAnswer.first.result;
}

int32_t HostileDetector::Invoke(InvokeMailbox& box)
{
    if (box.nCmdID != model::CMD_END_HOSTILITY) {
        // Only the first few records are read, and those lie in the area whatever the count.
        const int32_t count = box.nParCount;
        return Answer(Mailbox::Invoke,
                      hostile::ShapeOf(reinterpret_cast<const CmdParam*>(box.params), count));
    }
    EndHostility();
    return 0;
}

void HostileDetector::Answered(Mailbox box)
{
    if (!m_active)
        return;
    if (m_lastAnswer.rewrite == hostile::Rewrite::AtOnce)
        WriteOutputs(box, m_lastAnswer.second, true);
    else if (m_lastAnswer.rewrite == hostile::Rewrite::Later)
        m_later[static_cast<int>(box)] = {true, platform::TickCount() + m_lastAnswer.rewriteDelayMs,
                                          m_lastAnswer.second};
}

void HostileDetector::WriteOutputs(Mailbox box, const Outputs& o, bool withResult)
{
    SharedRegion& r = m_region;
    switch (box) {
    case Mailbox::SendBlock:
    case Mailbox::SetAttr:
    case Mailbox::Signal:
    case Mailbox::Invoke: break;  // the result alone; the answer laid out Invoke's reply
    case Mailbox::GetAttr: Fill(r.getAttr.value, sizeof(r.getAttr.value), o.fill); break;
    case Mailbox::GetAttrCount: r.getAttrCount.nCount = o.count; break;
    case Mailbox::GetAttrIDList:
        Fill(reinterpret_cast<uint8_t*>(r.getAttrIDList.ids), sizeof(r.getAttrIDList.ids), o.fill);
        break;
    case Mailbox::GetAttrInfo: Fill(r.getAttrInfo.info, sizeof(r.getAttrInfo.info), o.fill); break;
    case Mailbox::GetCommandCount: r.getCommandCount.nCount = o.count; break;
    case Mailbox::GetCommandInfoList:
        Fill(r.getCommandInfoList.cmdInfos, sizeof(r.getCommandInfoList.cmdInfos), o.fill);
        break;
    case Mailbox::GetCmdParamCount: r.getCmdParamCount.nCount = o.count; break;
    case Mailbox::GetCmdParamInfo:
        Fill(r.getCmdParamInfo.paramInfos, sizeof(r.getCmdParamInfo.paramInfos), o.fill);
        break;
    }
    if (int32_t* word = ResultWord(r, box); word && withResult)
        *word = o.result;
}

// A proxy that read its own request back after the reply would find these.
void HostileDetector::ScribbleInputs(Mailbox box, int32_t v)
{
    SharedRegion& r = m_region;
    switch (box) {
    case Mailbox::SendBlock: Fill(r.sendBlock.block, sizeof(r.sendBlock.block), uint32_t(v)); break;
    case Mailbox::GetAttr: r.getAttr.nAttrID = v; break;
    case Mailbox::SetAttr:
        r.setAttr.nAttrID = v;
        Fill(r.setAttr.value, sizeof(r.setAttr.value), uint32_t(v));
        break;
    case Mailbox::Invoke: r.invoke.nCmdID = v; break;
    case Mailbox::Signal:
    case Mailbox::GetAttrCount:
    case Mailbox::GetCommandCount: break;
    case Mailbox::GetAttrIDList: r.getAttrIDList.nCount = v; break;
    case Mailbox::GetAttrInfo: r.getAttrInfo.nAttrID = v; break;
    case Mailbox::GetCommandInfoList: r.getCommandInfoList.nCount = v; break;
    case Mailbox::GetCmdParamCount: r.getCmdParamCount.nCmdID = v; break;
    case Mailbox::GetCmdParamInfo:
        r.getCmdParamInfo.nCmdID = v;
        r.getCmdParamInfo.nCount = v;
        break;
    }
}

// The records first, then the data of each blob record in record order, as long as it lies in
// the area; the records past the written ones keep whatever the area held.
void HostileDetector::WriteInvokeReply(const hostile::Answer& a)
{
    InvokeMailbox& box = m_region.invoke;
    const int32_t count = a.first.count;
    box.nParCount = count;
    const int32_t written = hostile::InvokeRecordsWritten(count);
    for (int32_t i = 0; i < written; ++i) {
        uint8_t* record = box.params + size_t(i) * CMD_PARAM_SIZE;
        const uint32_t base = uint32_t(i) * CMD_PARAM_SIZE;
        for (uint32_t j = 0; j < CMD_PARAM_SIZE; ++j)
            record[j] = hostile::FillByte(a.first.fill, base + j);
        std::memcpy(record + offsetof(CmdParam, nLen), &a.records[i].len, sizeof(int32_t));
        std::memcpy(record + offsetof(CmdParam, nType), &a.records[i].type, sizeof(int32_t));
    }
    if (count <= 0)
        return;
    uint64_t offset = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
    for (int32_t i = 0; i < written; ++i) {
        const hostile::ReplyRecordDraw& rec = a.records[i];
        if (rec.type != PARAM_BLOB || rec.len == 0)
            continue;
        if (rec.len < 0 || offset + uint64_t(rec.len) > sizeof(box.params))
            return;
        const uint32_t n = std::min<uint32_t>(uint32_t(rec.len), hostile::kDataFillLimit);
        for (uint32_t j = 0; j < n; ++j)
            box.params[offset + j] = hostile::DataByte(a.first.fill, uint32_t(offset) + j);
        offset += uint64_t(rec.len);
    }
}

void HostileDetector::EndHostility()
{
    m_active = false;
    for (LaterRewrite& later : m_later)
        later.due = false;
    // The block goes back to the contract's two values; a held event is put back for delivery.
    int32_t& flag = m_region.event.nEventPending;
    if (m_phase == EventPhase::Withheld)
        CompareExchange(flag, m_event.flag, 0);
    else if (m_phase == EventPhase::Pending && m_holding)
        CompareExchange(flag, m_event.holdFlag, 1);
    m_log.always(L"hostile scenario ended by command %d after %u answers and %u events",
                 int(model::CMD_END_HOSTILITY), m_answerTotal, m_eventIndex);
}

void HostileDetector::Tick(uint32_t now)
{
    if (!m_active)
        return;
    for (int i = 0; i < kMailboxCount; ++i) {
        LaterRewrite& later = m_later[i];
        if (later.due && Due(now, later.at)) {
            later.due = false;
            WriteOutputs(static_cast<Mailbox>(i), later.outputs, true);
        }
    }
    EventTick(now);
}

void HostileDetector::WriteEventFields(const hostile::EventFields& f, uint32_t infoFill)
{
    EventBlock& b = m_region.event;
    b.nEventCode = f.code;
    b.nValue1 = f.values[0];
    b.nValue2 = f.values[1];
    b.nValue3 = f.values[2];
    b.nValue4 = f.values[3];
    b.nDataLen = f.dataLen;
    for (size_t i = hostile::kEventStableInfoBytes; i < sizeof(b.eventInfo); ++i)
        b.eventInfo[i] = hostile::FillByte(infoFill, uint32_t(i));
}

void HostileDetector::PostEvent(uint32_t now)
{
    m_event = hostile::DrawEvent(m_seed, m_eventIndex);
    EventBlock& b = m_region.event;
    std::memcpy(m_region.eventData, &m_event.header, sizeof(ImageHeader));
    WriteEventFields(m_event.fields, m_event.infoFill);
    const uint32_t stable[2] = {hostile::kEventMark, m_eventIndex};
    std::memcpy(b.eventInfo, stable, sizeof(stable));
    StoreRelease(b.nEventPending, m_event.flag);
    ++m_eventIndex;
    m_phase = m_event.flag == 1 ? EventPhase::Pending : EventPhase::Withheld;
    m_postedAt = now;
    m_rewritten = m_holdTried = m_holding = false;
}

void HostileDetector::EventTick(uint32_t now)
{
    int32_t& flag = m_region.event.nEventPending;
    const uint32_t since = now - m_postedAt;
    switch (m_phase) {
    case EventPhase::Free:
        if (LoadAcquire(flag) == 0)
            PostEvent(now);
        break;
    case EventPhase::Withheld:
        if (since < m_event.resolveDelayMs)
            break;
        CompareExchange(flag, m_event.flag, m_event.deliver ? 1 : 0);
        m_phase = m_event.deliver ? EventPhase::Pending : EventPhase::Free;
        m_postedAt = now;
        break;
    case EventPhase::Pending:
        if (LoadAcquire(flag) == 0) {
            m_phase = EventPhase::Free;
            break;
        }
        if (m_event.rewrite && !m_rewritten && since >= m_event.rewriteDelayMs) {
            m_rewritten = true;
            WriteEventFields(m_event.rewritten, m_event.rewrittenInfoFill);
        }
        if (m_event.holdFlag != 0 && !m_holdTried && since >= m_event.holdDelayMs) {
            m_holdTried = true;
            m_holding = CompareExchange(flag, 1, m_event.holdFlag);
            m_heldAt = now;
        }
        if (m_holding && now - m_heldAt >= m_event.holdMs) {
            m_holding = false;
            CompareExchange(flag, m_event.holdFlag, 1);
        }
        break;
    }
}
