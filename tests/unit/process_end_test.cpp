// The notice at the process's end, which on POSIX runs while the other threads still run: it
// never writes to a view that is being unmapped, and its walk of the live proxies never meets a
// set that another thread is changing.
#include "platform/region.h"
#include "proxy/det_proxy.h"
#include "proxy/live_proxies.h"
#include "proxy/process_end_notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(ProcessEndNotice, WritesThePublishedFlagAndNothingOnceWithdrawn)
{
    int32_t flag = 0;
    ProcessEndNotice notice;
    notice.Notice();  // nothing published yet
    notice.Publish(&flag);
    notice.Notice();
    EXPECT_EQ(flag, 1);
    flag = 0;
    EXPECT_TRUE(notice.Withdraw(0));
    notice.Notice();
    EXPECT_EQ(flag, 0);
}

// Views made, published, withdrawn and unmapped in a loop while another thread sends notices
// without pause, as a heartbeat shutdown does beside the exiting thread. A notice that wrote
// after the unmap would fault, or (the next view mapped at the same address) set a word that
// was never published in that view: the flag goes to alternate words for that reason.
TEST(ProcessEndNotice, AViewIsNeverWrittenOnceWithdrawn)
{
    constexpr uint32_t kSize = 4096;
    constexpr int kViews = 600;
    ProcessEndNotice notice;
    std::atomic<bool> done{false};
    std::thread exiting([&] {
        while (!done)
            notice.Notice();
    });
    int stray = 0;
    for (int i = 0; i < kViews && stray == 0; ++i) {
        platform::CreateRegionResult created = platform::CreateNamedRegion(L"", kSize);
        platform::MappedRegion<int32_t> view(created.handle.Release());
        ASSERT_TRUE(view.Map());
        int32_t* words = view.Get();
        const int published = i % 2, other = 1 - published;
        notice.Publish(&words[published * 16]);
        std::this_thread::yield();
        ASSERT_TRUE(notice.Withdraw());
        stray += words[other * 16];
    }
    done = true;
    exiting.join();
    EXPECT_EQ(stray, 0) << "a notice wrote through a withdrawn flag";
}

// Proxies come and go on other threads while the walk runs again and again: the walk takes the
// set's lock, and no proxy is deleted under it.
TEST(LiveProxiesWalk, RunsWhileOtherThreadsAddAndTake)
{
    LiveProxies live;
    std::vector<std::unique_ptr<CDetProxy>> pool;
    for (int i = 0; i < 16; ++i)
        pool.push_back(std::make_unique<CDetProxy>());
    constexpr int kRounds = 300;
    std::atomic<int> rounds{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r, ++rounds) {
                for (size_t i = size_t(t); i < pool.size(); i += 2)
                    live.Add(pool[i].get());
                for (size_t i = size_t(t); i < pool.size(); i += 2)
                    EXPECT_EQ(live.Take(pool[i].get()), pool[i].get());
            }
        });
    }
    int walks = 0;
    do {
        walks += live.NoticeProcessEnd();
    } while (rounds < 2 * kRounds);
    for (std::thread& t : churn)
        t.join();
    EXPECT_GT(walks, 0) << "every walk gave up on the lock";
}

}  // namespace
