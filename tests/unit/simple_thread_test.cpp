#include "os/threads.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "threading/simple_job.h"

#include "machine_timing.h"
#include "test_support.h"

#include <boost/bind/bind.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using testing_support::Stopwatch;
using testing_support::WithinBound;
using testing_support::WaitUntil;

// A prompt stop: the worker notices the interruption after at most one slice of its pause, then
// ends; on a busy machine each of those waits comes late by up to what a probe beside it sees.
testing_support::TimeBound PromptStop(const testing_support::CycleProbe& machine)
{
    return {CSimpleThread::kPauseSliceMs, 2 * machine.LongestCycleMs(),
            "2 x the " + machine.Describe() + ": the last slice, the thread's end"};
}

struct Job
{
    CSimpleJobT<Job>* worker = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> priority{-100};
    std::atomic<uint32_t> busyMs{0};  // how long the job keeps its thread, unaware of any stop
    std::atomic<bool> busyDone{false};
    std::atomic<bool> stopSelf{false};
    std::atomic<bool> readPriority{true};  // a round trip to the Wine server
    std::atomic<uint32_t> threadId{0};

    void Run()
    {
        threadId = platform::CurrentThreadId();
        if (readPriority)
            priority = platform::CurrentThreadPriority();
        ++calls;
        if (stopSelf) {
            // On its own thread both are no-ops: the worker goes on.
            worker->Interrupt();
            worker->Stop();
        }
        if (busyMs) {
            platform::SleepMs(busyMs);
            busyDone = true;
        }
    }
};

class SimpleJobTest : public ::testing::Test
{
protected:
    SimpleJobTest()
    {
        job.worker = &worker;
        worker.m_fnJob = boost::bind(&Job::Run, &job);
        worker.m_nInterval = 5;
    }
    bool WaitForCalls(int n, uint32_t timeoutMs = 5000)
    {
        return WaitUntil([this, n] { return job.calls >= n; }, timeoutMs);
    }
    testing_support::CycleProbe machine{31};
    Job job;
    CSimpleJobT<Job> worker;
};

TEST_F(SimpleJobTest, StartTwiceRunsOneThread)
{
    EXPECT_TRUE(worker.Start());
    ASSERT_TRUE(WaitForCalls(1));
    const uint32_t first = job.threadId;
    EXPECT_TRUE(worker.Start());
    ASSERT_TRUE(WaitForCalls(job.calls + 3));
    EXPECT_EQ(job.threadId.load(), first);
}

TEST_F(SimpleJobTest, StopOfANeverStartedWorkerReturnsAtOnce)
{
    Stopwatch w;
    worker.Stop();
    EXPECT_TRUE(WithinBound("a stop without a thread", w.ElapsedMs(),
                            {0, machine.LongestCycleMs(), "the " + machine.Describe()}));
    EXPECT_FALSE(worker.HasThread());
    EXPECT_EQ(job.calls, 0);
}

TEST_F(SimpleJobTest, InterruptEndsAPauseWithinASliceWhateverItsLength)
{
    for (uint32_t interval : {60000u, 31u, 1u}) {
        SCOPED_TRACE(interval);
        worker.m_nInterval = interval;
        const int before = job.calls;
        worker.Start();
        ASSERT_TRUE(WaitForCalls(before + 1));
        Stopwatch w;
        worker.Interrupt();
        worker.Stop();
        EXPECT_TRUE(WithinBound("the stop", w.ElapsedMs(), PromptStop(machine)));
        EXPECT_FALSE(worker.HasThread());
        if (interval == 60000u) {
            EXPECT_EQ(job.calls, before + 1);
        }
    }
}

TEST_F(SimpleJobTest, StopWaitsForABusyJobToReturnInsteadOfKillingIt)
{
    job.busyMs = 1500;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(1));
    int reports = 0;
    worker.Interrupt();
    worker.Stop([&](uint32_t) { ++reports; });
    EXPECT_TRUE(job.busyDone);  // the job's last statement ran
    EXPECT_FALSE(worker.HasThread());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(job.calls, 1);  // the interruption ended the loop once the job returned
}

TEST_F(SimpleJobTest, AStopThatWaitsLongReportsEveryFiveSeconds)
{
    // Half-way between the first report and the second: a stop that starts late still sees one.
    job.busyMs = CSimpleThread::kStopReportMs + CSimpleThread::kStopReportMs / 2;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(1));
    std::vector<uint32_t> reports;
    worker.Interrupt();
    worker.Stop([&](uint32_t waitedMs) { reports.push_back(waitedMs); });
    EXPECT_TRUE(job.busyDone);
    EXPECT_EQ(reports, std::vector<uint32_t>{CSimpleThread::kStopReportMs});
}

// A thread that has returned from its job may still be held on its way out (under the loader
// lock, by the system's thread-detach notifications); Stop does not wait for that.
TEST_F(SimpleJobTest, StopWaitsForTheJobToReturnNotForTheThreadToEnd)
{
    std::atomic<bool> letEnd{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> ran{false};
    worker.m_fnJob = [&] {
        ran = true;
        static thread_local bool once = false;
        if (!once) {
            once = true;
            boost::this_thread::at_thread_exit([&] {
                while (!letEnd)
                    platform::SleepMs(1);
                ended = true;
            });
        }
    };
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); }, 5000));
    worker.Interrupt();
    Stopwatch w;
    worker.Stop();
    EXPECT_TRUE(WithinBound("the stop", w.ElapsedMs(), PromptStop(machine)));
    EXPECT_FALSE(worker.HasThread());
    EXPECT_FALSE(ended);
    letEnd = true;
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 5000));
}

TEST_F(SimpleJobTest, ZeroIntervalRunsBackToBackAndStillEnds)
{
    worker.m_nInterval = 0;
    job.readPriority = false;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(50)) << job.calls;
    worker.Interrupt();
    worker.Stop();
    EXPECT_FALSE(worker.HasThread());
    const int calls = job.calls;
    platform::SleepMs(20);
    EXPECT_EQ(job.calls, calls);
}

TEST_F(SimpleJobTest, InterruptAndStopOnTheWorkersOwnThreadDoNothing)
{
    job.stopSelf = true;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(5));
    EXPECT_TRUE(worker.HasThread());
    job.stopSelf = false;
    worker.Interrupt();
    worker.Stop();
    EXPECT_FALSE(worker.HasThread());
}

TEST_F(SimpleJobTest, PriorityBeforeStartAppliesAtStartAndAfterStartAtOnce)
{
    worker.SetPriority(2);
    worker.Start();
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(job.priority, 2);
    worker.SetPriority(-1);
    WaitUntil([this] { return job.priority == -1; }, 2000);
    EXPECT_EQ(job.priority, -1);
}

TEST_F(SimpleJobTest, StartAfterStopRunsANewThread)
{
    worker.Start();
    ASSERT_TRUE(WaitForCalls(1));
    worker.Interrupt();
    worker.Stop();
    const int before = job.calls;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(before + 3));
    EXPECT_TRUE(worker.HasThread());
}

TEST(SimpleJob, EmptyJobEndsRightAfterStarting)
{
    testing_support::CycleProbe machine(31);
    CSimpleJobT<Job> worker;
    worker.Start();
    Stopwatch w;
    worker.Stop();
    EXPECT_TRUE(WithinBound("the stop", w.ElapsedMs(), PromptStop(machine)));
    EXPECT_FALSE(worker.HasThread());
}

TEST(SimpleThread, AffinityMaskTakesTheLowFiveBitsOfEachIndex)
{
    EXPECT_EQ(CSimpleThread::AffinityMask({0, 33}), 0x3u);
    EXPECT_EQ(CSimpleThread::AffinityMask({}), 0u);
    EXPECT_EQ(CSimpleThread::AffinityMask({31, 4}), 0x80000010u);
}

}  // namespace
