// Exchanges while others run and while they wait: a write and a query in flight together, two of
// one side not, and a wait ended by the shutdown flag or by a destroy from another thread.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "davrel/results.h"
#include "detector/detector_model.h"
#include "machine_timing.h"
#include "operations_fixture.h"
#include "test_support.h"

#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/mailboxes.h"
#include "protocol/region_access.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

// A view of a proxy's region of this test's own, so that it stays readable while the service
// that the test plays closes its view. Reset it before the proxy waits for the region to go.
platform::MappedRegion<SharedRegion> OpenRegionView(const std::wstring& workDir)
{
    platform::MappedRegion<SharedRegion> view(
        platform::OpenNamedRegion(MakeObjectName(AddPathSeparator(workDir))));
    view.Map();
    return view;
}

// Answers a mailbox on the test's behalf once the proxy has posted it.
bool Answer(SharedRegion& r, Mailbox box, int32_t result)
{
    if (!WaitUntil([&] { return LoadAcquire(PendingWord(r, box)) == 1; }, 5000, 1))
        return false;
    if (int32_t* word = ResultWord(r, box))
        *word = result;
    StoreRelease(PendingWord(r, box), 0);
    return true;
}

TEST_F(Operations, AWriteAndAQueryRunTogetherButTwoOfOneSideDoNot)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    SharedRegion& r = m_service->Region();
    auto pending = [&](Mailbox box) { return LoadAcquire(PendingWord(r, box)) == 1; };

    const AttrValue value = model::EncodeValue(model::Value::Integer(5));
    auto setAttr = std::async(std::launch::async, [&] { return d->SetAttr(5010, &value); });
    ASSERT_TRUE(WaitUntil([&] { return pending(Mailbox::SetAttr); }, 5000, 1));
    AttrValue got;
    auto getAttr = std::async(std::launch::async, [&] { return d->GetAttr(5010, &got); });
    ASSERT_TRUE(WaitUntil([&] { return pending(Mailbox::GetAttr); }, 5000, 1))
        << "a query waited for a write";

    int32_t count = 0;
    auto getCount = std::async(std::launch::async, [&] { return d->GetAttrCount(&count); });
    auto signal = std::async(std::launch::async, [&] { return d->Signal(); });
    platform::SleepMs(300);
    EXPECT_FALSE(pending(Mailbox::GetAttrCount)) << "two queries in flight at once";
    EXPECT_FALSE(pending(Mailbox::Signal)) << "two writes in flight at once";

    ASSERT_TRUE(Answer(r, Mailbox::GetAttr, 41));
    EXPECT_EQ(getAttr.get(), 41);
    r.getAttrCount.nCount = 9;
    ASSERT_TRUE(Answer(r, Mailbox::GetAttrCount, 42));
    EXPECT_EQ(getCount.get(), 42);
    EXPECT_EQ(count, 9);

    EXPECT_FALSE(pending(Mailbox::Signal));
    ASSERT_TRUE(Answer(r, Mailbox::SetAttr, 43));
    EXPECT_EQ(setAttr.get(), 43);
    ASSERT_TRUE(Answer(r, Mailbox::Signal, 44));
    EXPECT_EQ(signal.get(), 44);
}

TEST_F(Operations, ShutdownFlagSetDuringAWaitEndsIt)
{
    IDetector* d = ConnectPassive();
    ASSERT_NE(d, nullptr);
    platform::MappedRegion<SharedRegion> view = OpenRegionView(m_dir);
    ASSERT_TRUE(view);
    int32_t count = -5;
    auto call = std::async(std::launch::async,
                           [&] { return d->GetCmdParamCount(model::CMD_RESET, &count); });
    ASSERT_TRUE(
        WaitUntil([&] { return LoadAcquire(view->getCmdParamCount.nPending) == 1; }, 5000, 1));
    StoreRelease(view->nShutdown, 1);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(call.get(), ERR_NO_REPLY);
    EXPECT_EQ(count, -5);
    EXPECT_EQ(LoadAcquire(view->getCmdParamCount.nPending), 0);
    view.Reset();
}

TEST_F(Operations, AnUnansweredExchangeEndsWhenAnotherThreadDestroysTheProxy)
{
    CycleProbe machine(kMonitorPauseMs);
    IDetector* d = Connect("Signal.no_reply = 1\n");
    ASSERT_NE(d, nullptr);
    platform::MappedRegion<SharedRegion> view = OpenRegionView(m_dir);
    ASSERT_TRUE(view);

    std::atomic<uint32_t> destroyStartedAt{0};
    std::atomic<uint32_t> returnedAt{0};
    std::future<int32_t> signal = std::async(std::launch::async, [&] {
        const int32_t r = d->Signal();
        returnedAt = platform::TickCount();
        return r;
    });
    ASSERT_TRUE(WaitUntil([&] { return LoadAcquire(view->signal.nPending) == 1; }, 5000, 1));
    platform::SleepMs(200);  // well into the wait
    ASSERT_EQ(signal.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    std::thread destroyer([&] {
        destroyStartedAt = platform::TickCount();
        DestroyDetectorObj(d);
    });
    m_detector = nullptr;
    EXPECT_EQ(signal.get(), ERR_NO_REPLY);
    // The call gives up at its next poll, at most 10 ms into its wait.
    EXPECT_TRUE(WithinBound("the call's end, from the destroy's start", returnedAt - destroyStartedAt,
                            {10, 2 * machine.LongestCycleMs(),
                             "2 x the " + machine.Describe() + ": the poll, the return"}));
    EXPECT_EQ(LoadAcquire(view->signal.nPending), 0);
    view.Reset();  // the destruction waits for the region to go
    destroyer.join();
}

// Threads queued on the write lock behind a request the service holds: once the destroy has
// begun, none of them writes its inputs or posts, so a service reading the held request meanwhile
// never sees it overwritten, nor a request the caller is told failed.
TEST_F(Operations, OperationsQueuedBehindADestroyPostNothing)
{
    IDetector* d = ConnectPassive();  // answers nothing: every reply is held
    ASSERT_NE(d, nullptr);
    platform::MappedRegion<SharedRegion> view = OpenRegionView(m_dir);
    ASSERT_TRUE(view);
    SharedRegion& r = *view;

    constexpr int32_t kFirstId = 7001;
    constexpr int kQueued = 3;
    const AttrValue value = model::EncodeValue(model::Value::Integer(5));
    std::vector<std::future<int32_t>> calls;
    calls.push_back(std::async(std::launch::async, [&] { return d->SetAttr(kFirstId, &value); }));
    ASSERT_TRUE(WaitUntil([&] { return LoadAcquire(r.setAttr.nPending) == 1; }, 5000, 1));
    ASSERT_EQ(r.setAttr.nAttrID, kFirstId);
    // Every request posted after the first, until the shutdown flag, as a service polling for
    // them would see it; the inputs are read once the flag is up, after the last write.
    std::atomic<int> laterPosts{0};
    std::atomic<int32_t> idAtShutdown{0};
    std::thread watcher([&] {
        bool posted = true;
        while (LoadAcquire(r.nShutdown) != 1) {
            const bool now = LoadAcquire(r.setAttr.nPending) == 1;
            laterPosts += now && !posted;
            posted = now;
        }
        idAtShutdown = r.setAttr.nAttrID;
    });
    for (int i = 1; i <= kQueued; ++i)
        calls.push_back(
            std::async(std::launch::async, [&, i] { return d->SetAttr(kFirstId + i, &value); }));
    platform::SleepMs(300);  // the three queue on the write lock

    std::thread destroyer([&] { DestroyDetectorObj(d); });
    m_detector = nullptr;
    for (std::future<int32_t>& call : calls)
        EXPECT_EQ(call.get(), ERR_NO_REPLY);
    watcher.join();
    EXPECT_EQ(idAtShutdown, kFirstId) << "a queued operation wrote its inputs after the abort";
    EXPECT_EQ(laterPosts, 0) << "a queued operation posted after the abort";
    view.Reset();  // the destruction waits for the region to go
    destroyer.join();
}

}  // namespace
