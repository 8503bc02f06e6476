// A query made from the event callback while two client threads contend for its lock. The event
// thread runs at a raised priority: waiting for its turn, it must leave the processor to the
// holder and the service, or on a single processor neither runs until it blocks. Run it with the
// whole process tree pinned to one core to see that.
#include "rig.h"

#include "probe.h"
#include "platform/time_text.h"

#include <atomic>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr int32_t kQueriedAttr = 5001;
constexpr int kCapacity = 4096;

IDetector* g_detector = nullptr;
std::atomic<int> g_taken{0};
double g_queryUs[kCapacity] = {};

void DETPROXY_CDECL OnEventQuery(int32_t, int32_t, int32_t, void*, int32_t, int32_t, int32_t,
                                 void*)
{
    AttrValue value;
    const int64_t start = ClockTicks();
    g_detector->GetAttr(kQueriedAttr, &value);
    const int n = g_taken.load(std::memory_order_relaxed);
    g_queryUs[n % kCapacity] = Rig::TicksToUs(ClockTicks() - start);
    g_taken.store(n + 1, std::memory_order_release);
}

// count events at a random phase, each queried from the callback, while contenders threads
// call GetAttrCount (the same lock) without pause.
Block QueriesFromTheCallback(Control& c, IDetector* d, int count, int contenders)
{
    return [&c, d, count, contenders](std::vector<double>& samples) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < contenders; ++i)
            threads.emplace_back([&] {
                while (!stop) {
                    int32_t n = 0;
                    d->GetAttrCount(&n);
                }
            });
        const int before = g_taken.load();
        c.postTarget = kPostToProxy;
        c.randomPhase = 1;
        c.eventCode = 1;
        c.dataLen = 0;
        c.dim1 = 0;
        c.dim2 = 0;
        c.postLeft.store(count);
        const int64_t start = ClockTicks();
        while ((g_taken.load() < before + count || c.postLeft.load() != 0) &&
               Rig::MsSince(start) < 60000)
            platform::SleepMs(1);
        stop = true;
        for (std::thread& t : threads)
            t.join();
        for (int i = before, end = g_taken.load(); i < end; ++i)
            samples.push_back(g_queryUs[i % kCapacity]);
    };
}

}  // namespace

void RunCallbackFigures(Rig& rig, std::vector<Figure>& figures)
{
    rig.ResetControl();
    IDetector* d = rig.Connect("callback", OnEventQuery);
    if (!d)
        return;
    g_detector = d;
    Figure f{"callback GetAttr: 2 threads contending on the read lock", "no other thread on it",
             "us"};
    const int count = rig.Pick(100, 20);
    Interleave(rig.Pick(6, 2), f, QueriesFromTheCallback(rig.control(), d, count, 2),
               QueriesFromTheCallback(rig.control(), d, count, 0));
    figures.push_back(f);
    DestroyDetectorObj(d);
    g_detector = nullptr;
}

}  // namespace bench
