// The fair lock's entry with a time limit, which a shutdown uses: it passes on the turn of a
// thread that no longer exists, and a turn it gives up is passed on to the threads behind it.
#include "threading/fair_lock.h"

#include "os/threads.h"
#include "platform/thread.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using testing_support::Stopwatch;
using testing_support::WaitUntil;

// Far more than any hand-over takes, also on a loaded machine; only a hang exceeds it.
constexpr auto kHangLimit = std::chrono::seconds(10);
constexpr uint32_t kHangLimitMs = 10000;

// Enters and leaves on a thread of its own: false when that does not end within kHangLimit.
bool EntersAndLeaves(CFairLock& lock)
{
    std::packaged_task<void()> task([&] {
        lock.Enter();
        lock.Leave();
    });
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    return done.wait_for(kHangLimit) == std::future_status::ready;
}

TEST(FairLock, ThreadsAreKnownByTheirIdAndCreationNotByTheIdAlone)
{
    platform::ThreadIdentity ended;
    std::thread([&] { ended = platform::CurrentThreadIdentity(); }).join();
    const platform::ThreadIdentity self = platform::CurrentThreadIdentity();
    ASSERT_NE(self.created, 0u);
    EXPECT_EQ(self.id, platform::CurrentThreadId());
    const struct
    {
        const char* who;
        platform::ThreadIdentity thread;
        bool running;
    } cases[] = {
        {"this thread", self, true},
        {"this thread's id, created another time", {self.id, self.created + 1}, false},
        {"this thread's id, creation not known", {self.id, 0}, true},
        {"a thread that has ended", ended, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ThreadIsRunning(c.thread), c.running) << c.who;
}

TEST(FairLock, TheTurnOfAThreadThatEndedHoldingTheLockIsPassedOn)
{
    CFairLock lock;
    std::thread([&] { lock.Enter(); }).join();  // ends without leaving
    const CFairLock::Attempt attempt = lock.EnterWithin(5000);
    EXPECT_TRUE(attempt.entered);
    EXPECT_EQ(attempt.turnsOfEndedThreads, 1u);
    lock.Leave();
    EXPECT_TRUE(EntersAndLeaves(lock));
}

TEST(FairLock, TheTurnOfAnEndedHolderIsPassedOnAlsoWhenANewThreadHasItsId)
{
    CFairLock lock;
    std::atomic<uint32_t> holder{0};
    std::thread([&] {
        holder = platform::CurrentThreadId();
        lock.Enter();
    }).join();  // ends without leaving
    const platform::ThreadOfId successor(holder);
    if (!successor.Started())
        GTEST_SKIP() << "no new thread got the id " << holder;
    const CFairLock::Attempt attempt = lock.EnterWithin(kHangLimitMs);
    ASSERT_TRUE(attempt.entered) << "the thread of the holder's id was taken for the holder";
    EXPECT_EQ(attempt.turnsOfEndedThreads, 1u);
    lock.Leave();
    EXPECT_TRUE(EntersAndLeaves(lock));
}

TEST(FairLock, AKilledWaiterIsPassedOverWhereverItStoodInTheQueue)
{
    const struct
    {
        const char* where;
        uint32_t waitersAhead;  // besides the holder
        uint32_t turnsPassedOn;
    } cases[] = {
        {"right behind the holder, in a seat", 0, 1},
        // Every seat is taken: it waits for one and holds no turn that could stall the queue.
        {"beyond the seats", CFairLock::kSeats - 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        CFairLock lock;
        std::atomic<bool> release{false};
        std::thread holder([&] {
            lock.Enter();
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.Leave();
        });
        ASSERT_TRUE(WaitUntil([&] { return lock.Queued() == 1; }, kHangLimitMs));
        std::vector<std::thread> ahead;
        for (uint32_t i = 0; i < c.waitersAhead; ++i)
            ahead.emplace_back([&] {
                lock.Enter();
                lock.Leave();
            });
        ASSERT_TRUE(WaitUntil([&] { return lock.Queued() == 1 + c.waitersAhead; }, kHangLimitMs));
        std::atomic<uint32_t> victim{0};
        std::thread([&] {
            victim = platform::CurrentThreadId();
            lock.Enter();
            lock.Leave();
        }).detach();
        ASSERT_TRUE(WaitUntil([&] { return victim != 0; }, kHangLimitMs));
        // Until it has drawn its turn; beyond the seats it draws none, and a short wait runs out.
        const bool seated = c.turnsPassedOn != 0;
        const bool drawn = WaitUntil([&] { return lock.Queued() == 2 + c.waitersAhead; },
                                     seated ? kHangLimitMs : 300);
        EXPECT_TRUE(drawn || !seated);
        const bool killed = platform::KillThread(victim);
        release = true;
        holder.join();
        if (!killed) {
            // It enters and leaves in its turn: let it, before the lock goes.
            ASSERT_TRUE(WaitUntil([&] { return lock.Queued() == 0; }, kHangLimitMs));
            for (std::thread& thread : ahead)
                thread.join();
            GTEST_SKIP() << "no thread can be killed here";
        }
        const CFairLock::Attempt attempt = lock.EnterWithin(kHangLimitMs);
        for (std::thread& thread : ahead)
            thread.join();
        ASSERT_TRUE(attempt.entered) << "the killed waiter's turn stalls the queue";
        EXPECT_EQ(attempt.turnsOfEndedThreads, c.turnsPassedOn);
        lock.Leave();
        EXPECT_TRUE(EntersAndLeaves(lock));
    }
}

TEST(FairLock, ALiveHolderIsWaitedForUntilTheLimitAndTheTurnGivenUpIsPassedOn)
{
    CFairLock lock;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        lock.Enter();
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.Leave();
    });
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }, 5000));
    Stopwatch watch;
    const CFairLock::Attempt attempt = lock.EnterWithin(200);
    EXPECT_FALSE(attempt.entered);
    EXPECT_EQ(attempt.turnsOfEndedThreads, 0u);
    EXPECT_GE(watch.ElapsedMs(), 200u);

    // A thread that queues behind the turn given up gets its own once the holder leaves.
    std::packaged_task<void()> task([&] {
        lock.Enter();
        lock.Leave();
    });
    std::future<void> behind = task.get_future();
    std::thread queued(std::move(task));
    EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release = true;
    holder.join();
    EXPECT_EQ(behind.wait_for(kHangLimit), std::future_status::ready);
    queued.join();
    EXPECT_TRUE(EntersAndLeaves(lock));
}

}  // namespace
