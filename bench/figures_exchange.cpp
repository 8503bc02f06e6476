// Figures of the mailbox exchange: the round trip, a bulk Invoke, and client threads contending
// for the operation locks.
#include "rig.h"

#include "probe.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "protocol/shared_region.h"
#include "util/elapsed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace bench {

namespace {

// The floor of one exchange: one flag in a mapping, stored and polled as the proxy polls its
// mailbox (a quick answer at once, then 1 ms, then 10 ms pauses).
void Ping(Control& c)
{
    c.ping.store(1);
    const uint32_t start = platform::TickCount();
    uint32_t elapsed = 0;
    while (c.ping.load() != 0) {
        platform::SleepMs(elapsed > 100 ? 10 : elapsed > 10 ? 1 : 0);
        elapsed = ElapsedSince(start);
    }
}

// count samples, each the mean time of batch calls (the clock may count in 100 ns steps), in
// units of usPerUnit microseconds.
template <class Call>
Block TimedCalls(int count, int batch, double usPerUnit, Call call)
{
    return [=](std::vector<double>& samples) {
        for (int i = 0; i < count; ++i) {
            const int64_t start = ClockTicks();
            for (int j = 0; j < batch; ++j)
                call();
            samples.push_back(Rig::TicksToUs(ClockTicks() - start) / batch / usPerUnit);
        }
    };
}

void RoundTrip(Rig& rig, IDetector* d, std::vector<Figure>& figures)
{
    Figure f{"round trip: GetAttrCount, service spinning", "raw ping-pong of one flag",
             "us per call"};
    const int calls = rig.Pick(50, 20);
    Interleave(rig.Pick(16, 4), f, TimedCalls(calls, 10, 1, [d] {
                   int32_t count = 0;
                   d->GetAttrCount(&count);
               }),
               TimedCalls(calls, 10, 1, [&rig] { Ping(rig.control()); }));
    figures.push_back(f);
}

void BulkInvoke(Rig& rig, IDetector* d, std::vector<Figure>& figures)
{
    // The largest blob that fits beside its record in the parameter area.
    const size_t bytes = region::kParamsSize - CMD_PARAM_SIZE;
    std::vector<uint8_t> source(bytes, 0x5A);
    std::vector<uint8_t> target(bytes, 0);
    CmdParam record{};
    record.nType = PARAM_BLOB;
    record.nLen = int32_t(bytes);
    record.pData = source.data();
    Figure f{"bulk Invoke: one 56 MB blob", "memcpy of the same bytes", "ms"};
    const int calls = rig.Pick(3, 1);
    Interleave(rig.Pick(8, 2), f, TimedCalls(calls, 1, 1000, [&] { d->Invoke(1, &record, 1); }),
               TimedCalls(calls, 1, 1000, [&] {
                   std::memcpy(target.data(), source.data(), bytes);
               }));
    figures.push_back(f);
}

struct Contention
{
    double callsPerSecond = 0;
    double slowestOverFastest = 0;
};

// readers threads call GetAttrCount (the read lock), writers Signal (the write lock), for one
// window.
Contention Contend(IDetector* d, int readers, int writers, double windowMs)
{
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::deque<std::atomic<uint32_t>> calls(size_t(readers + writers));
    std::vector<std::thread> threads;
    for (int i = 0; i < readers + writers; ++i) {
        threads.emplace_back([&, reader = i < readers, &mine = calls[size_t(i)]] {
            while (!go)
                platform::SleepMs(0);
            while (!stop) {
                int32_t count = 0;
                reader ? d->GetAttrCount(&count) : d->Signal();
                ++mine;
            }
        });
    }
    go = true;
    const int64_t start = ClockTicks();
    Rig::Hold(windowMs);
    std::vector<uint32_t> counts;
    for (const auto& c : calls)
        counts.push_back(c.load());
    const double seconds = Rig::MsSince(start) / 1000;
    stop = true;
    for (std::thread& t : threads)
        t.join();
    Contention result;
    uint32_t total = 0;
    for (uint32_t c : counts)
        total += c;
    result.callsPerSecond = total / seconds;
    const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
    result.slowestOverFastest = *most ? double(*fewest) / *most : 0;
    return result;
}

void Contentions(Rig& rig, IDetector* d, std::vector<Figure>& figures)
{
    rig.control().replyHoldUs = 1000;
    Figure four{"contention: 4 threads on one lock, 1 ms service", "1 thread on that lock",
                "calls/s"};
    Figure fourShare{"contention: 4 on one lock, slowest / fastest thread", "an even share",
                     "ratio"};
    Figure both{"contention: 2 + 2 threads on the two locks", "1 thread on each lock, summed",
                "calls/s"};
    Figure bothShare{"contention: 2 + 2, slowest / fastest thread", "an even share", "ratio"};
    const double windowMs = rig.Pick(1000, 250);
    for (int round = 0, rounds = rig.Pick(6, 1); round < rounds; ++round) {
        // Windows in turned order every other round, as Interleave does.
        double readRate = 0, writeRate = 0;
        const auto singles = [&] {
            readRate = Contend(d, 1, 0, windowMs).callsPerSecond;
            writeRate = Contend(d, 0, 1, windowMs).callsPerSecond;
            four.baseline.push_back(readRate);
            both.baseline.push_back(readRate + writeRate);
            fourShare.baseline.push_back(1);
            bothShare.baseline.push_back(1);
        };
        const auto contended = [&] {
            const Contention one = Contend(d, 4, 0, windowMs);
            four.product.push_back(one.callsPerSecond);
            fourShare.product.push_back(one.slowestOverFastest);
            const Contention two = Contend(d, 2, 2, windowMs);
            both.product.push_back(two.callsPerSecond);
            bothShare.product.push_back(two.slowestOverFastest);
        };
        if (round % 2 == 0) {
            singles();
            contended();
        } else {
            contended();
            singles();
        }
    }
    rig.control().replyHoldUs = 0;
    figures.insert(figures.end(), {four, fourShare, both, bothShare});
}

}  // namespace

void RunExchangeFigures(Rig& rig, std::vector<Figure>& figures)
{
    rig.ResetControl();
    IDetector* d = rig.Connect("exchange");
    if (!d)
        return;
    rig.control().spin = 1;
    RoundTrip(rig, d, figures);
    BulkInvoke(rig, d, figures);
    Contentions(rig, d, figures);
    rig.control().spin = 0;
    DestroyDetectorObj(d);
}

}  // namespace bench
