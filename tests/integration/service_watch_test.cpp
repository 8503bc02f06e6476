// The simulator's watch of the proxy's beat across a hold-up of its own: the test plays the
// proxy by hand (the region and its beat), so that the two can be held up together.
#include "log_lines.h"
#include "test_support.h"

#include "os/processes.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace testing_support;

namespace {

// The simulator is suspended for longer than its 5 s limit while the proxy's beat stands still,
// as when a debugger holds both or the machine sleeps. Let go, it looks before the proxy beats
// again: that look must grant a fresh period, not end a proxy that is alive.
TEST(ServiceWatch, ASimulatorHeldUpPastTheLimitDoesNotTakeALiveProxyForGone)
{
    ASSERT_TRUE(LoadDriverModule());
    const std::wstring dir = FreshWorkDirForTest();
    const std::wstring serviceDir = RemovePathSeparator(dir);
    platform::CreateRegionResult created = platform::CreateNamedRegion(
        MakeObjectName(AddPathSeparator(serviceDir)), region::kRegionSize);
    ASSERT_FALSE(created.alreadyExists);
    platform::MappedRegion<SharedRegion> shared(created.handle.Release());
    ASSERT_TRUE(shared.Map());
    StoreRelease(shared->nProxyBeat, 1);
    // Started as the proxy starts it; it names its process id in its log.
    ASSERT_TRUE(platform::LaunchHidden(BuildDir() + L"sdk\\Davrel.exe",
                                       ServiceParameters(serviceDir, 0, 0))
                    .ok);
    ASSERT_TRUE(WaitUntil([&] { return LoadAcquire(shared->nServiceBeat) != 0; }, 15000, 10))
        << "the simulator never beat";
    uint32_t service = 0;
    for (const std::string& m : LogMessages(ServiceLog(dir)))
        if (std::sscanf(m.c_str(), "Davrel started, pid %u", &service) == 1)
            break;
    ASSERT_NE(service, 0u) << "no process id in the simulator's log";

    // The proxy's beat, every 100 ms while it is not held up.
    std::atomic<bool> beating{true}, done{false};
    std::thread proxy([&] {
        while (!done) {
            if (beating)
                StoreRelease(shared->nProxyBeat, LoadAcquire(shared->nProxyBeat) + 1);
            platform::SleepMs(100);
        }
    });
    platform::SleepMs(500);
    beating = false;
    ASSERT_TRUE(platform::SuspendProcess(service));
    platform::SleepMs(6500);
    ASSERT_TRUE(platform::ResumeProcess(service));
    platform::SleepMs(300);
    beating = true;

    // Well past the moment it would have closed the region: still there, still beating.
    platform::SleepMs(1500);
    const int32_t beat = LoadAcquire(shared->nServiceBeat);
    EXPECT_TRUE(WaitUntil([&] { return LoadAcquire(shared->nServiceBeat) != beat; }, 3000))
        << "the simulator stopped beating";
    EXPECT_FALSE(ContainsText(LogMessages(ServiceLog(dir)), "the proxy is gone"));

    StoreRelease(shared->nShutdown, 1);
    EXPECT_TRUE(WaitForLogLine(ServiceLog(dir), "region closed, exiting", 10000));
    done = true;
    proxy.join();
}

}  // namespace
