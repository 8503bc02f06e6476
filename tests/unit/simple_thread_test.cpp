#include "platform/platform.h"
#include "threading/simple_job.h"

#include "test_support.h"

#include <boost/bind/bind.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace {

using testing_support::Stopwatch;

struct Job
{
    CSimpleJobT<Job>* worker = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> priority{-100};
    std::atomic<bool> ignoreInterrupt{false};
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
        if (ignoreInterrupt)
            platform::SleepMs(3000);  // no interruption point in here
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
        Stopwatch w;
        while (job.calls < n && w.ElapsedMs() < timeoutMs)
            platform::SleepMs(2);
        return job.calls >= n;
    }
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
    EXPECT_LT(w.ElapsedMs(), 100u);
    EXPECT_FALSE(worker.HasThread());
    EXPECT_EQ(job.calls, 0);
}

TEST_F(SimpleJobTest, InterruptWakesASleepingWorker)
{
    worker.m_nInterval = 60000;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(1));
    Stopwatch w;
    worker.Interrupt();
    worker.Stop();
    EXPECT_LT(w.ElapsedMs(), CSimpleThread::kStopWaitMs);
    EXPECT_FALSE(worker.HasThread());
    EXPECT_EQ(job.calls, 1);
}

TEST_F(SimpleJobTest, AJobThatIgnoresInterruptionIsTerminatedAfterTheGracePeriod)
{
    job.ignoreInterrupt = true;
    worker.Start();
    ASSERT_TRUE(WaitForCalls(1));
    Stopwatch w;
    worker.Interrupt();
    worker.Stop();
    const uint32_t took = w.ElapsedMs();
    EXPECT_GE(took, CSimpleThread::kStopWaitMs - 10);
    EXPECT_LT(took, 2000u);
    EXPECT_FALSE(worker.HasThread());
    platform::SleepMs(50);
    EXPECT_EQ(job.calls, 1);
}

TEST_F(SimpleJobTest, ZeroIntervalRunsBackToBackAndStillEnds)
{
    worker.m_nInterval = 0;
    job.readPriority = false;
    worker.Start();
    // Every pass still asks the Wine server whether it was interrupted, slow on a busy machine.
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
    Stopwatch w;
    while (job.priority != -1 && w.ElapsedMs() < 2000)
        platform::SleepMs(2);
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
    CSimpleJobT<Job> worker;
    worker.Start();
    Stopwatch w;
    worker.Stop();
    EXPECT_LT(w.ElapsedMs(), CSimpleThread::kStopWaitMs);
    EXPECT_FALSE(worker.HasThread());
}

TEST(SimpleThread, AffinityMaskTakesTheLowFiveBitsOfEachIndex)
{
    EXPECT_EQ(CSimpleThread::AffinityMask({0, 33}), 0x3u);
    EXPECT_EQ(CSimpleThread::AffinityMask({}), 0u);
    EXPECT_EQ(CSimpleThread::AffinityMask({31, 4}), 0x80000010u);
}

}  // namespace
