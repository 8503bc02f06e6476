#include "faults/operation_faults.h"

#include "davrel/results.h"
#include "platform/time_text.h"

#include <climits>
#include <string>

void ApplyMailboxPolicies(const Scenario& scenario, ServiceEndpoint& endpoint, CLog& log)
{
    for (int i = 0; i < kMailboxCount; ++i) {
        const Mailbox box = static_cast<Mailbox>(i);
        const std::string name = MailboxName(box);
        MailboxPolicy policy;
        policy.delayMs = static_cast<uint32_t>(scenario.Int(name + ".delay_ms", 0));
        policy.noReply = scenario.Flag(name + ".no_reply");
        policy.overrideResult = scenario.Has(name + ".result");
        policy.result = static_cast<int32_t>(scenario.Int(name + ".result", 0));
        policy.exitUnanswered = scenario.Flag(name + ".exit");
        if (policy.overrideResult && model::IsProxyResult(policy.result)) {
            // Answered by the service, it would read as the proxy's own refusal.
            log.always(L"%s.result = %d refused: one of the proxy's codes",
                       platform::Utf8ToWide(name).c_str(), static_cast<int>(policy.result));
            policy.overrideResult = false;
        }
        if (policy.delayMs == 0 && !policy.noReply && !policy.overrideResult &&
            !policy.exitUnanswered)
            continue;
        endpoint.SetPolicy(box, policy);
        log.always(L"%s: delay %u ms, %s, result %s", platform::Utf8ToWide(name).c_str(),
                   policy.delayMs,
                   policy.exitUnanswered ? L"exits on a request"
                   : policy.noReply      ? L"no reply"
                                         : L"replies",
                   policy.overrideResult ? std::to_wstring(policy.result).c_str() : L"as decided");
    }
}

MalformedReply MalformedReplyFrom(const Scenario& scenario, CLog& log)
{
    const std::string kind = scenario.Text("malformed_reply");
    if (kind.empty())
        return MalformedReply::None;
    if (kind == "huge_count")
        return MalformedReply::HugeCount;
    if (kind == "len_past_area")
        return MalformedReply::LenPastArea;
    if (kind == "len_one_past_area")
        return MalformedReply::LenOnePastArea;
    if (kind == "negative_len")
        return MalformedReply::NegativeLen;
    log.always(L"unknown malformed_reply kind [%s], ignored", platform::Utf8ToWide(kind).c_str());
    return MalformedReply::None;
}

void DamageReply(InvokeMailbox& box, int32_t record, MalformedReply kind)
{
    if (kind == MalformedReply::None)
        return;
    if (kind == MalformedReply::HugeCount) {
        box.nParCount = INT_MAX;
        return;
    }
    const int32_t count = box.nParCount;
    if (record < 0 || count <= record ||
        uint64_t(CMD_PARAM_SIZE) * uint64_t(count) > sizeof(box.params))
        return;
    auto* records = reinterpret_cast<CmdParam*>(box.params);
    CmdParam& target = records[record];
    target.nType = PARAM_BLOB;
    switch (kind) {
    case MalformedReply::LenPastArea: target.nLen = INT_MAX; break;
    case MalformedReply::NegativeLen: target.nLen = -1; break;
    case MalformedReply::LenOnePastArea: {
        uint64_t offset = uint64_t(CMD_PARAM_SIZE) * uint64_t(count);
        for (int32_t i = 0; i < record; ++i)
            if (records[i].nType == PARAM_BLOB && records[i].nLen > 0)
                offset += uint64_t(records[i].nLen);
        target.nLen = static_cast<int32_t>(sizeof(box.params) - offset + 1);
        break;
    }
    default: break;
    }
}

int64_t ReplyLengthFrom(const Scenario& scenario, int32_t cmdId)
{
    return scenario.Int("reply_" + std::to_string(cmdId) + "_bytes", -1);
}
