// Scenario knobs that make the mailbox operations misbehave, for the tests:
//   <Mailbox>.delay_ms = N   answer N ms after the request was first seen
//   <Mailbox>.no_reply = 1   never answer
//   <Mailbox>.result = N     answer with N, whatever the detector decided; outputs still written.
//                            One of the proxy's own codes is refused (logged, the detector decides)
//   <Mailbox>.exit = 1       end the service, without an answer, once a request has come
//   reply_2005_bytes = N, reply_3022_bytes = N
//                            reply data of exactly N bytes (model::ReplyData)
//   malformed_reply = huge_count | len_past_area | len_one_past_area | negative_len
//                            the reply of 2005 and 3022 is damaged after it was laid out: an
//                            nParCount of 0x7FFFFFFF, or the reply record's nLen 0x7FFFFFFF,
//                            one byte more than the rest of the area, or -1
// <Mailbox> is a name of MailboxName().
#ifndef DAVREL_OPERATION_FAULTS_H
#define DAVREL_OPERATION_FAULTS_H

#include "faults/scenario.h"
#include "endpoint/service_endpoint.h"
#include "util/log.h"

#include <cstdint>

void ApplyMailboxPolicies(const Scenario& scenario, ServiceEndpoint& endpoint, CLog& log);

enum class MalformedReply
{
    None,
    HugeCount,
    LenPastArea,
    LenOnePastArea,
    NegativeLen,
};

// An unknown kind is logged and ignored.
MalformedReply MalformedReplyFrom(const Scenario& scenario, CLog& log);
// Damages a reply already laid out in box, whose data comes back in record 'record'.
void DamageReply(InvokeMailbox& box, int32_t record, MalformedReply kind);

// The reply length the scenario asks for a command, or -1 for the natural reply.
int64_t ReplyLengthFrom(const Scenario& scenario, int32_t cmdId);

#endif
