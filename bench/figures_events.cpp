// Figures of the event path: latency from the service's flag store to the callback, with small
// and large images, and the rate of events into a callback that returns at once.
#include "rig.h"

#include "probe.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr int32_t kPlainEvent = 1;
constexpr int kHighestPriority = 2;  // the proxy's event thread runs at this priority

// Takes the latency of each event it is handed, on the consuming thread: the proxy's callback
// and the bare consumer do exactly this much with an event.
class Consumer
{
public:
    static constexpr int kCapacity = 4096;

    void Take(int64_t stamp)
    {
        const int64_t now = ClockTicks();
        const int n = m_taken.load(std::memory_order_relaxed);
        m_latencyUs[n % kCapacity] = Rig::TicksToUs(now - stamp);
        m_taken.store(n + 1, std::memory_order_release);
    }
    int Taken() const { return m_taken.load(std::memory_order_acquire); }
    // The latencies of the events taken from 'from' on (at most kCapacity of them).
    void CopyLatencies(int from, std::vector<double>& samples) const
    {
        for (int i = from, end = Taken(); i < end; ++i)
            samples.push_back(m_latencyUs[i % kCapacity]);
    }

private:
    std::atomic<int> m_taken{0};
    double m_latencyUs[kCapacity] = {};
};

Consumer g_callbackConsumer;

void DETPROXY_CDECL OnEvent(int32_t, int32_t, int32_t, void* info, int32_t, int32_t, int32_t,
                            void*)
{
    int64_t stamp = 0;
    std::memcpy(&stamp, static_cast<const uint8_t*>(info) + kStampInfoOffset, sizeof(stamp));
    g_callbackConsumer.Take(stamp);
}

// The floor of the event rate: a thread of its own on a raw event block, polling as the proxy
// polls its block (again at once after an event, else after Sleep(1)).
class BareConsumer
{
public:
    BareConsumer(Control& c, Consumer& consumer)
        : m_thread([this, &c, &consumer] {
              platform::SetCurrentThreadPriority(kHighestPriority);
              while (!m_stop) {
                  while (c.raw.nPending.load() == 1) {
                      consumer.Take(c.raw.stamp);
                      c.raw.nPending.store(0);
                  }
                  platform::SleepMs(1);
              }
          })
    {
    }
    ~BareConsumer()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct EventShape
{
    int32_t code = kPlainEvent;
    int32_t dataLen = 0;
    int32_t dim1 = 0;
    int32_t dim2 = 0;
};

// Tells the service to post count events (-1: until told otherwise).
void Post(Control& c, PostTarget target, int32_t count, const EventShape& shape, bool randomPhase)
{
    c.postTarget = target;
    c.randomPhase = randomPhase ? 1 : 0;
    c.eventCode = shape.code;
    c.dataLen = shape.dataLen;
    c.dim1 = shape.dim1;
    c.dim2 = shape.dim2;
    c.postLeft.store(count);
}

// Posts count events to the proxy and waits until the callback has had them all and the
// service has counted them posted.
Block PostedLatencies(Control& c, int count, const EventShape& shape, bool randomPhase)
{
    return [&c, count, shape, randomPhase](std::vector<double>& samples) {
        const int before = g_callbackConsumer.Taken();
        Post(c, kPostToProxy, count, shape, randomPhase);
        const int64_t start = ClockTicks();
        while ((g_callbackConsumer.Taken() < before + count || c.postLeft.load() != 0) &&
               Rig::MsSince(start) < 30000)
            platform::SleepMs(1);
        g_callbackConsumer.CopyLatencies(before, samples);
    };
}

Block SleepPeriods(int count)
{
    return [count](std::vector<double>& samples) {
        for (int i = 0; i < count; ++i) {
            const int64_t start = ClockTicks();
            platform::SleepMs(1);
            samples.push_back(Rig::TicksToUs(ClockTicks() - start));
        }
    };
}

void Latency(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"event latency: flag store to callback, random phase", "measured Sleep(1) period",
             "us"};
    const int count = rig.Pick(150, 50);
    Interleave(rig.Pick(10, 2), f, PostedLatencies(rig.control(), count, EventShape(), true),
               SleepPeriods(count));
    figures.push_back(f);
}

void Size(Rig& rig, std::vector<Figure>& figures)
{
    // Header and two images: 4096 x 3583 fills the 56 MB data area, 32 x 31 about 4 KB.
    const EventShape large{EVENT_IMAGE, 0x3800000, 4096, 3583};
    const EventShape small{EVENT_IMAGE, 4096, 32, 31};
    Figure f{"event size: 56 MB image event, back to back", "4 KB image event, back to back",
             "us"};
    const int count = rig.Pick(100, 30);
    Interleave(rig.Pick(10, 2), f, PostedLatencies(rig.control(), count, large, false),
               PostedLatencies(rig.control(), count, small, false));
    figures.push_back(f);
}

// Events per second the consumer takes while the service posts back to back for one window.
double WindowRate(Control& c, PostTarget target, const Consumer& consumer, double windowMs)
{
    Post(c, target, -1, EventShape(), false);
    const int64_t start = ClockTicks();
    const int before = consumer.Taken();
    Rig::Hold(windowMs);
    const int taken = consumer.Taken() - before;
    const double seconds = Rig::MsSince(start) / 1000;
    c.postLeft.store(0);
    platform::SleepMs(20);  // the last event posted is taken
    return taken / seconds;
}

void Rate(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"event rate: callback returning at once", "bare consumer thread, Sleep(1) poll",
             "events/s"};
    const double windowMs = rig.Pick(1000, 250);
    Consumer bare;
    Interleave(
        rig.Pick(5, 2), f,
        [&](std::vector<double>& samples) {
            samples.push_back(WindowRate(rig.control(), kPostToProxy, g_callbackConsumer,
                                         windowMs));
        },
        [&](std::vector<double>& samples) {
            BareConsumer thread(rig.control(), bare);
            samples.push_back(WindowRate(rig.control(), kPostToRawBlock, bare, windowMs));
        });
    figures.push_back(f);
}

}  // namespace

void RunEventFigures(Rig& rig, std::vector<Figure>& figures)
{
    rig.ResetControl();
    IDetector* d = rig.Connect("events", OnEvent);
    if (!d)
        return;
    rig.control().spin = 1;
    Latency(rig, figures);
    Size(rig, figures);
    Rate(rig, figures);
    rig.control().spin = 0;
    DestroyDetectorObj(d);
}

}  // namespace bench
