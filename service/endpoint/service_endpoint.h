// The service's side of the shared region: opens the region the proxy created, beats, answers
// mailboxes through a handler and posts events. Used by the simulator and, in-process, by tests
// that play the service themselves.
#ifndef DAVREL_SERVICE_ENDPOINT_H
#define DAVREL_SERVICE_ENDPOINT_H

#include "platform/region.h"
#include "protocol/mailboxes.h"
#include "protocol/shared_region.h"

#include <array>
#include <cstdint>
#include <string>

// What the service does with a request. Every answer returns the mailbox's nResult.
class IServiceHandler
{
public:
    virtual ~IServiceHandler() = default;
    virtual void SendBlock(const uint8_t* block) {}
    virtual int32_t GetAttr(int32_t id, uint8_t* value) { return 0; }
    virtual int32_t SetAttr(int32_t id, const uint8_t* value) { return 0; }
    // The whole mailbox: request records and data are located by offsets, and the reply is
    // laid out in the same area (see invoke_area.h).
    virtual int32_t Invoke(InvokeMailbox& box) { return 0; }
    virtual int32_t Signal() { return 0; }
    virtual int32_t GetAttrCount(int32_t* count) { return 0; }
    virtual int32_t GetAttrIDList(int32_t wanted, int32_t* ids) { return 0; }
    virtual int32_t GetAttrInfo(int32_t id, uint8_t* info) { return 0; }
    virtual int32_t GetCommandCount(int32_t* count) { return 0; }
    virtual int32_t GetCommandInfoList(int32_t wanted, uint8_t* infos) { return 0; }
    virtual int32_t GetCmdParamCount(int32_t cmd, int32_t* count) { return 0; }
    virtual int32_t GetCmdParamInfo(int32_t cmd, int32_t wanted, uint8_t* infos) { return 0; }
    // Called once the reply flag of box has been stored.
    virtual void Answered(Mailbox box) {}
};

// Per-mailbox behaviour for fault scenarios.
struct MailboxPolicy
{
    uint32_t delayMs = 0;         // answer this long after the request was first seen
    bool noReply = false;         // never answer
    bool overrideResult = false;  // replace the handler's result
    int32_t result = 0;
    bool exitUnanswered = false;  // end the service once a request has come, without an answer
};

struct EventValues
{
    int32_t nValue1 = 0;
    int32_t nEventCode = 0;
    int32_t nValue2 = 0;
    int32_t nValue3 = 0;
    int32_t nValue4 = 0;
    int32_t nDataLen = 0;
};

class ServiceEndpoint
{
public:
    ServiceEndpoint() = default;
    ~ServiceEndpoint();
    ServiceEndpoint(const ServiceEndpoint&) = delete;
    ServiceEndpoint& operator=(const ServiceEndpoint&) = delete;

    // Opens the region by name, waiting up to timeoutMs for it to exist and for the proxy to
    // have initialised it (its beat is non-zero once the region is zero-filled).
    bool Open(const std::wstring& regionName, uint32_t timeoutMs);
    void Close();
    SharedRegion& Region() { return *m_region; }

    void Beat();
    void SetServiceBeat(int32_t value);
    int32_t ProxyBeat() const;
    bool ShutdownRequested() const;

    void SetPolicy(Mailbox box, const MailboxPolicy& policy);
    // After this many answers every request is left pending.
    void SetAnswerLimit(uint32_t answers) { m_answerLimit = answers; }
    // Answers every pending mailbox whose delay has passed.
    void Serve(IServiceHandler& handler);
    // The mailbox whose request a policy says to end the service on, once one has come.
    const MailboxInfo* ExitRequested() const { return m_exitRequested; }

    bool EventBlockFree() const;
    // The data area to fill before PostEvent.
    uint8_t* EventData() { return m_region->eventData; }
    // Writes the block and stores the flag last. False, with nothing written, while the proxy
    // still holds the previous event. info may be null (256 zero bytes).
    bool PostEvent(const EventValues& values, const uint8_t* info = nullptr);

private:
    void Answer(IServiceHandler& handler, Mailbox box);

    platform::MappedRegion<SharedRegion> m_region;
    std::array<MailboxPolicy, kMailboxCount> m_policy{};
    std::array<bool, kMailboxCount> m_seen{};
    std::array<uint32_t, kMailboxCount> m_seenAt{};
    uint32_t m_answerLimit = UINT32_MAX;
    uint32_t m_answered = 0;
    const MailboxInfo* m_exitRequested = nullptr;
};

#endif
