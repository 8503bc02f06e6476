// Faults the service commits mid-flight: it dies inside an exchange, dies while the client's
// callback holds an event, or stops answering while it still beats. Each call returns within its
// bound (a dead service is noticed within about 1.5 s and a monitor cycle; a hung one holds the
// call until a destroy from another thread ends it), and a new proxy for the work directory
// works afterwards.
#include "detproxy/detproxy.h"

#include "davrel/ids.h"
#include "detector/detector_model.h"
#include "log_lines.h"
#include "machine_timing.h"
#include "operations_fixture.h"
#include "test_support.h"

#include "platform/file.h"
#include "platform/region.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"
#include "util/text_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

using namespace testing_support;

namespace {

// A call that waits for a reply polls about every 10 ms once it has waited 100 ms: it gives up at
// the first poll after the monitor's shutdown began, and the test reads the clock once it has.
constexpr uint32_t kReplyPollMs = 10;
constexpr uint32_t kCallEndWaits = 2;

class ServiceFaults : public Operations
{
protected:
    // The faulty proxy goes, and one for the same directory with a healthy service works.
    void ExpectANewProxyWorks()
    {
        DestroyDetectorObj(m_detector);
        m_detector = nullptr;
        std::filesystem::remove(platform::FileSystemPath(m_dir + L"Davrel.scenario"));
        IDetector* d = CreateDetectorObj(Narrow(m_dir).c_str(), nullptr, 0, 0);
        ASSERT_NE(d, nullptr);
        int32_t count = -1;
        EXPECT_EQ(d->GetAttrCount(&count), ERR_OK);
        EXPECT_EQ(count, int32_t(model::Attributes().size()));
        EXPECT_EQ(d->Signal(), ERR_OK);
        DestroyDetectorObj(d);
    }
    // The lateness of a worker of the heartbeat monitor's kind, all through the test.
    CycleProbe m_monitor{kMonitorPauseMs};
    bool ServiceLogged(const std::string& text, uint32_t timeoutMs = 5000)
    {
        return WaitForLogLine(ServiceLog(m_dir), text, timeoutMs);
    }
};

struct DeathCase
{
    const char* name;
    const char* scenario;
    int32_t (*call)(IDetector*);
    const char* logged;  // the service's last words
};

class DeathInAnExchange : public ServiceFaults, public ::testing::WithParamInterface<DeathCase>
{
};

TEST_P(DeathInAnExchange, EndsTheCallWithinTheHeartbeatBound)
{
    const DeathCase& c = GetParam();
    ASSERT_NE(Connect(c.scenario), nullptr);
    int32_t commands = -1;
    ASSERT_EQ(m_detector->GetCommandCount(&commands), ERR_OK);  // other mailboxes are answered

    RegionWatch watch(m_dir);
    ASSERT_TRUE(watch.Watching());
    EXPECT_EQ(c.call(m_detector), ERR_NO_REPLY);
    const uint32_t returned = platform::TickCount();
    ExpectEndedBySilence("the call", watch, returned, returned, kReplyPollMs, kCallEndWaits,
                         m_monitor);
    EXPECT_TRUE(ServiceLogged(c.logged));
    EXPECT_TRUE(WaitForLogLine(ProxyLog(m_dir), "End destroyed", 5000));
    int32_t count = -1;
    EXPECT_EQ(m_detector->GetAttrCount(&count), ERR_NOT_CONNECTED);
    ExpectANewProxyWorks();
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, DeathInAnExchange,
                         ::testing::Values(DeathCase{"Query", "GetAttr.exit = 1\n",
                                                     [](IDetector* d) {
                                                         AttrValue v;
                                                         return d->GetAttr(model::ATTR_GAIN, &v);
                                                     },
                                                     "a request of GetAttr came: exiting at once"},
                                           DeathCase{"Write", "Invoke.exit = 1\n",
                                                     [](IDetector* d) {
                                                         return d->Invoke(model::CMD_RESET, nullptr,
                                                                          0);
                                                     },
                                                     "a request of Invoke came: exiting at once"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The callback holds its event until the test lets it go, then calls the proxy once.
struct HeldCallback
{
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    std::atomic<int32_t> resultInside{-1};
};
HeldCallback g_held;
std::atomic<IDetector*> g_detectorOfCallback{nullptr};

void DETPROXY_CDECL HoldingCallback(int32_t, int32_t, int32_t, void*, int32_t, int32_t, int32_t,
                                    void*)
{
    if (g_held.entered++ != 0)
        return;
    WaitUntil([] { return g_held.release.load(); }, 15000);
    // Once the monitor has let the service go, a call from the callback is refused at once.
    if (IDetector* d = g_detectorOfCallback.load())
        g_held.resultInside = d->Signal();
}

TEST_F(ServiceFaults, DeathWhileTheCallbackRunsIsNoticedAndTheCallbackEndsIt)
{
    g_held.entered = 0;
    g_held.release = false;
    g_held.resultInside = -1;
    m_dir = FreshWorkDirForTest();
    WriteScenario(m_dir, "event_script = code=1500 len=16\nexit_while_event_pending_ms = 200\n");
    m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), HoldingCallback, 0, 0);
    ASSERT_NE(m_detector, nullptr);
    RegionWatch watch(m_dir);
    ASSERT_TRUE(watch.Watching());
    g_detectorOfCallback = m_detector;
    ASSERT_TRUE(WaitUntil([] { return g_held.entered.load() == 1; }, 5000));
    ASSERT_TRUE(ServiceLogged("an event has been pending 200 ms: exiting at once"));

    // A client call meets the dead service: ended by the monitor within the bound.
    int32_t count = -1;
    const int32_t result = m_detector->GetAttrCount(&count);
    const uint32_t returned = platform::TickCount();
    EXPECT_TRUE(result == ERR_NO_REPLY || result == ERR_NOT_CONNECTED) << result;
    ExpectEndedBySilence("the call", watch, returned, returned, kReplyPollMs, kCallEndWaits,
                         m_monitor);
    EXPECT_TRUE(WaitForLogLine(ProxyLog(m_dir), "Heartbeat stopped, schedule to Destroy", 5000));
    // The monitor's shutdown waits for the callback, which still holds the event.
    platform::SleepMs(300);
    EXPECT_FALSE(ContainsText(LogMessages(ProxyLog(m_dir)), "End destroyed"));

    g_held.release = true;
    EXPECT_TRUE(WaitForLogLine(ProxyLog(m_dir), "End destroyed", 5000));
    EXPECT_EQ(g_held.resultInside.load(), ERR_NOT_CONNECTED);
    g_detectorOfCallback = nullptr;
    ExpectANewProxyWorks();
}

TEST_F(ServiceFaults, AHungServiceThatStillBeatsHoldsACallUntilADestroyEndsIt)
{
    ASSERT_NE(Connect("hang_after_requests = 2\n"), nullptr);
    int32_t count = -1;
    ASSERT_EQ(m_detector->GetAttrCount(&count), ERR_OK);
    ASSERT_EQ(m_detector->Signal(), ERR_OK);

    std::atomic<uint32_t> returnedAt{0};
    std::future<int32_t> held = std::async(std::launch::async, [&] {
        AttrValue v;
        const int32_t r = m_detector->GetAttr(model::ATTR_GAIN, &v);
        returnedAt = platform::TickCount();
        return r;
    });
    {
        platform::MappedRegion<SharedRegion> view(platform::OpenNamedRegion(MakeObjectName(m_dir)));
        ASSERT_TRUE(view.Map());
        ASSERT_TRUE(WaitUntil([&] { return LoadAcquire(view->getAttr.nPending) == 1; }, 5000, 1));
    }  // the destroy waits for the region to go: no view of the test's may keep it
    // Longer than a lost service would take: the beat goes on, so the call stays held.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
    EXPECT_TRUE(ContainsText(LogMessages(ServiceLog(m_dir)),
                             "answering 2 requests, then none, still beating"));
    EXPECT_FALSE(ContainsText(LogMessages(ProxyLog(m_dir)), "Heartbeat stopped"));

    const uint32_t destroyAt = platform::TickCount();
    std::thread destroyer([this] { DestroyDetectorObj(m_detector); });
    EXPECT_EQ(held.get(), ERR_NO_REPLY);
    // The destroy's abort ends the call at its next poll, at most 10 ms into its wait.
    EXPECT_TRUE(WithinBound("the held call's end, from the destroy", returnedAt - destroyAt,
                            {kReplyPollMs, (1 + kCallEndWaits) * m_monitor.LongestCycleMs(),
                             std::to_string(1 + kCallEndWaits) + " x the " +
                                 m_monitor.Describe() + ": the thread's start, the poll, the return"}));
    destroyer.join();
    m_detector = nullptr;
    EXPECT_TRUE(ContainsText(LogMessages(ProxyLog(m_dir)), "Service Exited"));
    ExpectANewProxyWorks();
}

}  // namespace
