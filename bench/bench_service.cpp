// The benchmark's service, placed as Davrel.exe beside the stand-in driver module in the
// benchmark's own folder: it answers as fast as it can or as the benchmark tells it (control.h),
// with the service endpoint code the simulator uses.
#include "control.h"

#include "endpoint/command_line.h"
#include "endpoint/service_endpoint.h"

#include "davrel/test_pattern.h"
#include "probe.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "protocol/mailboxes.h"
#include "protocol/region_access.h"
#include "util/elapsed.h"
#include "util/text_utils.h"

#include <array>
#include <cstring>
#include <random>
#include <vector>
#include <algorithm>

namespace {

using namespace bench;

constexpr uint32_t kBeatIntervalMs = 100;
// As in the simulator: a proxy whose beat has stood still this long is gone (a killed
// benchmark), and the service ends.
constexpr uint32_t kProxyGoneMs = 5000;

class Handler : public IServiceHandler
{
public:
    int32_t GetAttrCount(int32_t* count) override
    {
        *count = 1;
        return 0;
    }
};

// Holds every answer replyHoldUs after its request was first seen, each mailbox on its own
// clock, so that exchanges on the two locks overlap as they do against a slow detector.
class ReplyHold
{
public:
    void Gate(ServiceEndpoint& endpoint, int64_t holdTicks, int64_t now)
    {
        for (int i = 0; i < kMailboxCount; ++i) {
            const Mailbox box = static_cast<Mailbox>(i);
            const bool pending = LoadAcquire(PendingWord(endpoint.Region(), box)) == 1;
            if (pending && !m_seen[i])
                m_seenAt[i] = now;
            m_seen[i] = pending;
            m_due[i] = pending && now - m_seenAt[i] >= holdTicks;
            // A request that comes after this look must wait for the next one too.
            MailboxPolicy policy;
            policy.noReply = !m_due[i];
            endpoint.SetPolicy(box, policy);
        }
    }
    // Back to answering at once.
    void Release(ServiceEndpoint& endpoint)
    {
        for (int i = 0; i < kMailboxCount; ++i)
            endpoint.SetPolicy(static_cast<Mailbox>(i), MailboxPolicy());
        m_seen.fill(false);
    }
    // After Serve: the mailboxes that were due have been answered.
    void Answered()
    {
        for (int i = 0; i < kMailboxCount; ++i)
            m_seen[i] = m_seen[i] && !m_due[i];
    }

private:
    std::array<bool, kMailboxCount> m_seen{};
    std::array<bool, kMailboxCount> m_due{};
    std::array<int64_t, kMailboxCount> m_seenAt{};
};

class Poster
{
public:
    void Tick(ServiceEndpoint& endpoint, Control& c, int64_t now, int64_t ticksPerSecond)
    {
        const int32_t left = c.postLeft.load();
        const int32_t target = c.postTarget.load();
        const bool free = target == kPostToProxy      ? endpoint.EventBlockFree()
                          : target == kPostToRawBlock ? c.raw.nPending.load() == 0
                                                      : false;
        if (left == 0 || !free) {
            m_waiting = false;
            return;
        }
        if (c.randomPhase.load()) {
            if (!m_waiting) {
                m_waiting = true;
                const int64_t waitUs = int64_t(m_random() % kRandomPhaseSpanUs);
                m_dueAt = now + waitUs * ticksPerSecond / 1000000;
            }
            if (now < m_dueAt)
                return;
        }
        m_waiting = false;
        if (target == kPostToProxy)
            PostToProxy(endpoint, c);
        else
            PostToRawBlock(c);
        if (left > 0)
            c.postLeft.fetch_sub(1);
    }

private:
    void PostToProxy(ServiceEndpoint& endpoint, const Control& c)
    {
        EventValues values;
        values.nEventCode = c.eventCode.load();
        values.nDataLen = c.dataLen.load();
        if (values.nDataLen >= int32_t(sizeof(ImageHeader))) {
            auto* header = reinterpret_cast<ImageHeader*>(endpoint.EventData());
            header->nDim1 = c.dim1.load();
            header->nDim2 = c.dim2.load();
            // As a detector's service writes each frame: the client copies memory just written
            // by another process.
            const size_t bytes = size_t(values.nDataLen) - sizeof(ImageHeader);
            uint8_t* images = endpoint.EventData() + sizeof(ImageHeader);
            if (c.fillImages.load() == 1)
                std::memset(images, ++m_fill, bytes);
            else if (c.fillImages.load() == 2)
                CopyDrawn(images, bytes, uint32_t(header->nDim1), uint32_t(header->nDim2));
        }
        uint8_t info[region::kEventInfoSize] = {};
        const int64_t stamp = ClockTicks();
        std::memcpy(info + kStampInfoOffset, &stamp, sizeof(stamp));
        endpoint.PostEvent(values, info);
    }
    // Frames drawn once for these dimensions, then only their first image (the one recorders
    // keep) copied before each post: a source faster than the writers behind the client.
    void CopyDrawn(uint8_t* to, size_t bytes, uint32_t dim1, uint32_t dim2)
    {
        const size_t pixels = size_t(dim1) * dim2;
        if (m_drawnDim1 != dim1 || m_drawnDim2 != dim2) {
            m_drawn.assign(kDrawnFrames * 2 * pixels, 0);
            for (uint32_t f = 0; f < kDrawnFrames; ++f)
                for (uint32_t image = 0; image < 2; ++image)
                    model::FillTestPattern(m_drawn.data() + (f * 2 + image) * pixels, dim1, dim2,
                                           f, image);
            m_drawnDim1 = dim1;
            m_drawnDim2 = dim2;
            m_nextDrawn = 0;
        }
        const uint16_t* from = m_drawn.data() + (m_nextDrawn++ % kDrawnFrames) * 2 * pixels;
        std::memcpy(to, from, std::min(bytes, pixels * sizeof(uint16_t)));
    }

    static void PostToRawBlock(Control& c)
    {
        c.raw.stamp = ClockTicks();
        c.raw.nPending.store(1);
    }

    std::minstd_rand m_random{20240601u};
    bool m_waiting = false;
    uint8_t m_fill = 0;
    static constexpr uint32_t kDrawnFrames = 8;
    std::vector<uint16_t> m_drawn;
    uint32_t m_drawnDim1 = 0, m_drawnDim2 = 0, m_nextDrawn = 0;
    int64_t m_dueAt = 0;
};

int Serve(ServiceEndpoint& endpoint, Control& c)
{
    const int64_t ticksPerSecond = ClockTicksPerSecond();
    Handler handler;
    ReplyHold hold;
    Poster poster;
    endpoint.Beat();
    uint32_t lastBeatAt = platform::TickCount();
    int64_t lastBeatStamp = ClockTicks();
    bool beating = true;
    bool holding = false;
    int32_t lastProxyBeat = endpoint.ProxyBeat();
    uint32_t proxyBeatSeenAt = lastBeatAt;
    for (;;) {
        const uint32_t tick = platform::TickCount();
        const int64_t now = ClockTicks();
        if (beating && c.stopBeating.load()) {
            beating = false;
            c.lastBeatStamp = lastBeatStamp;
        }
        if (beating && ElapsedBetween(lastBeatAt, tick) >= kBeatIntervalMs) {
            endpoint.Beat();
            lastBeatAt = tick;
            lastBeatStamp = now;
        }
        // Without a hold the mailboxes are served exactly as the simulator serves them.
        const int32_t holdUs = c.replyHoldUs.load();
        if (holdUs > 0) {
            hold.Gate(endpoint, int64_t(holdUs) * ticksPerSecond / 1000000, now);
            holding = true;
        } else if (holding) {
            hold.Release(endpoint);
            holding = false;
        }
        endpoint.Serve(handler);
        hold.Answered();
        if (c.ping.load() == 1)
            c.ping.store(0);
        poster.Tick(endpoint, c, now, ticksPerSecond);
        if (endpoint.ShutdownRequested()) {
            if (!beating) {
                c.shutdownStamp = ClockTicks();
                c.lossMeasured.store(1);
            }
            return 0;
        }
        const int32_t proxyBeat = endpoint.ProxyBeat();
        if (proxyBeat != lastProxyBeat) {
            lastProxyBeat = proxyBeat;
            proxyBeatSeenAt = tick;
        } else if (ElapsedBetween(proxyBeatSeenAt, tick) > kProxyGoneMs) {
            return 5;
        }
        if (!c.spin.load())
            platform::SleepMs(1);
    }
}

}  // namespace

int main()
{
    const ServiceArguments args = ParseServiceCommandLine(platform::ProcessCommandLine());
    if (!args.ok)
        return 2;
    platform::Handle controlHandle = platform::OpenNamedRegion(ControlName(uint32_t(args.arg2)));
    uint32_t error = 0;
    auto* control =
        controlHandle ? static_cast<Control*>(platform::MapRegion(controlHandle, &error)) : nullptr;
    if (!control)
        return 3;
    ServiceEndpoint endpoint;
    int rc = 4;
    if (endpoint.Open(MakeObjectName(AddPathSeparator(args.workDir)), 10000)) {
        if (args.arg1 == kWordOnly) {
            endpoint.SetServiceBeat(1);
            rc = 0;
        } else {
            rc = Serve(endpoint, *control);
        }
    }
    endpoint.Close();
    platform::UnmapRegion(control);
    platform::CloseSystemHandle(controlHandle);
    return rc;
}
