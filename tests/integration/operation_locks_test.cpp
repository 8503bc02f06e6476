// The operation locks take client threads in the order they came: with more threads on one lock
// than its one exchange at a time can serve, against the simulator holding every reply 1 ms,
// each thread's calls wait only for the threads queued before them.
#include "detproxy/detproxy.h"

#include "test_support.h"

#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kCallsPerThread = 30;
// How many calls of the other threads on the same lock may end while one call waits: the few
// queued before it, with ample room for a thread held up on a loaded machine. A lock that lets
// the leaving thread straight back in lets them pass without end.
constexpr uint32_t kOvertakenLimit = 100;
constexpr uint32_t kRunLimitMs = 60000;

struct QueueCase
{
    const char* name;
    int readers;  // threads calling GetAttrCount (m_csRead)
    int writers;  // threads calling Signal (m_csWrite)
};

struct ClientThread
{
    std::atomic<int> calls{0};
    int failures = 0;
    uint32_t mostOvertaken = 0;
};

class OperationLocks : public ::testing::TestWithParam<QueueCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadDriverModule());
        m_dir = FreshWorkDirForTest();
        WriteScenario(m_dir, "GetAttrCount.delay_ms = 1\nSignal.delay_ms = 1\n");
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        ASSERT_NE(m_detector, nullptr);
    }
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
    }

    std::wstring m_dir;
    IDetector* m_detector = nullptr;
};

TEST_P(OperationLocks, EveryQueuedThreadGetsItsTurn)
{
    const QueueCase& c = GetParam();
    IDetector* d = m_detector;
    // Calls ended on each lock, so that a call can tell how many others ended while it waited.
    std::atomic<uint32_t> endedOnRead{0};
    std::atomic<uint32_t> endedOnWrite{0};
    std::atomic<bool> stop{false};
    std::deque<ClientThread> clients(size_t(c.readers + c.writers));
    std::vector<std::thread> threads;
    for (int i = 0; i < c.readers + c.writers; ++i) {
        const bool reader = i < c.readers;
        threads.emplace_back([&, reader, &me = clients[size_t(i)]] {
            std::atomic<uint32_t>& ended = reader ? endedOnRead : endedOnWrite;
            while (!stop) {
                const uint32_t before = ended.load();
                int32_t count = 0;
                const int32_t result = reader ? d->GetAttrCount(&count) : d->Signal();
                me.mostOvertaken = std::max(me.mostOvertaken, ended.fetch_add(1) - before);
                me.failures += result != ERR_OK;
                ++me.calls;
            }
        });
    }
    const auto allDone = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const ClientThread& t) { return t.calls >= kCallsPerThread; });
    };
    Stopwatch watch;
    while (!allDone() && watch.ElapsedMs() < kRunLimitMs)
        platform::SleepMs(5);
    stop = true;
    for (std::thread& t : threads)
        t.join();

    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i < size_t(c.readers) ? "reader " + std::to_string(i)
                                           : "writer " + std::to_string(i - c.readers));
        EXPECT_GE(clients[i].calls, kCallsPerThread);
        EXPECT_LE(clients[i].mostOvertaken, kOvertakenLimit);
        EXPECT_EQ(clients[i].failures, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, OperationLocks,
                         ::testing::Values(QueueCase{"FourOnTheReadLock", 4, 0},
                                           QueueCase{"FourOnTheWriteLock", 0, 4},
                                           QueueCase{"ThreeOnEach", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
