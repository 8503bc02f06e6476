// The fair lock's entry with a time limit, which a shutdown uses: it passes on the turn of a
// thread that no longer exists, and a turn it gives up is passed on to the threads behind it.
#include "threading/fair_lock.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using testing_support::Stopwatch;
using testing_support::WaitUntil;

// Far more than any hand-over takes, also on a loaded machine; only a hang exceeds it.
constexpr auto kHangLimit = std::chrono::seconds(10);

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
