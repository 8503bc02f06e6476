// The hostile scenario ("hostile_seed = N"): every mailbox is answered with outputs drawn from
// edge values (hostile_draws.h), written over the request's own words too, and now and then
// rewritten after the reply flag; events with hostile codes, lengths, dimensions and pending
// values stream whenever the block is free. Invoke of CMD_END_HOSTILITY (9002) ends it: that
// request is answered 0, and the simulated detector answers from then on.
#ifndef DAVREL_HOSTILE_DETECTOR_H
#define DAVREL_HOSTILE_DETECTOR_H

#include "faults/hostile_draws.h"
#include "endpoint/service_endpoint.h"
#include "util/log.h"

#include <array>
#include <cstdint>

class HostileDetector : public IServiceHandler
{
public:
    HostileDetector(uint64_t seed, SharedRegion& region, CLog& log);
    bool Active() const { return m_active; }

    void SendBlock(const uint8_t*) override { Answer(Mailbox::SendBlock); }
    int32_t GetAttr(int32_t, uint8_t*) override { return Answer(Mailbox::GetAttr); }
    int32_t SetAttr(int32_t, const uint8_t*) override { return Answer(Mailbox::SetAttr); }
    int32_t Invoke(InvokeMailbox& box) override;
    int32_t Signal() override { return Answer(Mailbox::Signal); }
    int32_t GetAttrCount(int32_t*) override { return Answer(Mailbox::GetAttrCount); }
    int32_t GetAttrIDList(int32_t, int32_t*) override { return Answer(Mailbox::GetAttrIDList); }
    int32_t GetAttrInfo(int32_t, uint8_t*) override { return Answer(Mailbox::GetAttrInfo); }
    int32_t GetCommandCount(int32_t*) override { return Answer(Mailbox::GetCommandCount); }
    int32_t GetCommandInfoList(int32_t, uint8_t*) override
    {
        return Answer(Mailbox::GetCommandInfoList);
    }
    int32_t GetCmdParamCount(int32_t, int32_t*) override
    {
        return Answer(Mailbox::GetCmdParamCount);
    }
    int32_t GetCmdParamInfo(int32_t, int32_t, uint8_t*) override
    {
        return Answer(Mailbox::GetCmdParamInfo);
    }
    void Answered(Mailbox box) override;
    // Rewrites that are due, and the event stream.
    void Tick(uint32_t now);

private:
    // Draws the exchange's answer and writes it but for the result and the flag, which the
    // endpoint stores.
    int32_t Answer(Mailbox box, const hostile::RequestShape& request = hostile::RequestShape());
    // Every output word and byte of the mailbox, and its result word when withResult.
    void WriteOutputs(Mailbox box, const hostile::Outputs& outputs, bool withResult);
    void ScribbleInputs(Mailbox box, int32_t value);
    void WriteInvokeReply(const hostile::Answer& answer);
    void EndHostility();

    enum class EventPhase
    {
        Free,      // nothing posted, or the last event released or withdrawn
        Withheld,  // posted with a flag other than 1, not resolved yet
        Pending,   // flag 1, or the flag the hold wrote over it
    };
    void PostEvent(uint32_t now);
    void EventTick(uint32_t now);
    void WriteEventFields(const hostile::EventFields& fields, uint32_t infoFill);

    struct LaterRewrite
    {
        bool due = false;
        uint32_t at = 0;
        hostile::Outputs outputs;
    };

    SharedRegion& m_region;
    CLog& m_log;
    const uint64_t m_seed;
    bool m_active = true;
    std::array<uint32_t, kMailboxCount> m_answers{};
    uint32_t m_answerTotal = 0;
    hostile::Answer m_lastAnswer;  // of the mailbox being answered, for Answered
    std::array<LaterRewrite, kMailboxCount> m_later{};

    EventPhase m_phase = EventPhase::Free;
    hostile::Event m_event;
    uint32_t m_eventIndex = 0;  // of the next event
    uint32_t m_postedAt = 0;
    bool m_rewritten = false;
    bool m_holdTried = false;
    bool m_holding = false;
    uint32_t m_heldAt = 0;
};

#endif
