// Events reaching the client's callback: the event block written by a service played in-process
// (exact control of every field), and image streams and event scripts of the real simulator.
#include "detproxy/detproxy.h"

#include "davrel/acquisition.h"
#include "davrel/ids.h"
#include "davrel/image_event.h"
#include "davrel/results.h"
#include "davrel/test_pattern.h"
#include "faults/event_script.h"
#include "log_lines.h"
#include "passive_service.h"
#include "test_support.h"

#include "os/threads.h"
#include "platform/thread.h"
#include "platform/time_text.h"
#include "protocol/region_access.h"
#include "protocol/shared_region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr uint32_t kInfoOffset = offsetof(SharedRegion, event) + offsetof(EventBlock, eventInfo);
constexpr uint32_t kPendingOffset = offsetof(SharedRegion, event);
constexpr uint32_t kEventDataOffset = offsetof(SharedRegion, eventData);
constexpr uint32_t kImage1Offset = kEventDataOffset + sizeof(ImageHeader);
static_assert(kImage1Offset == 0x380FA48);

// What one callback saw, taken while the event was still lent to it.
struct Call
{
    int32_t nValue1, nEventCode, nValue2, nValue3, nValue4, nDataLen;
    uint8_t* pEventInfo;
    uint8_t* pEventData;
    uint8_t* regionBase;  // the proxy's view, found back from pEventInfo
    std::vector<uint8_t> info;
    ImageHeader header;         // through the proxy's view
    int32_t pendingDuringCall;  // nEventPending through the proxy's view
    uint32_t threadId;
    int priority;
    std::vector<uint8_t> firstDataBytes;  // up to 256 bytes of pEventData
    int64_t mismatch1 = -2, mismatch2 = -2;  // test pattern check of image events (-1: match)
    int destroyedInside = 0;  // 1: DestroyDetectorObj was called and returned inside
};

// The callback is a plain C function; it reports to this recorder.
struct Recorder
{
    std::mutex lock;
    std::vector<Call> calls;
    uint32_t imageDelayMs = 0;        // a slow client
    IDetector* destroyInside = nullptr;
    std::atomic<int> entered{0};

    void Reset()
    {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
        imageDelayMs = 0;
        destroyInside = nullptr;
        entered = 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls.size();
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    template <class Pred>
    bool WaitFor(Pred pred, uint32_t timeoutMs)
    {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> g(lock);
                return pred(calls);
            },
            timeoutMs);
    }
    bool WaitCount(size_t n, uint32_t timeoutMs = 5000)
    {
        return WaitFor([n](const std::vector<Call>& c) { return c.size() >= n; }, timeoutMs);
    }
};
Recorder g_recorder;

void DETPROXY_CDECL RecordingCallback(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                      void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                      int32_t nDataLen, void* pEventData)
{
    ++g_recorder.entered;
    Call c{};
    c.nValue1 = nValue1;
    c.nEventCode = nEventCode;
    c.nValue2 = nValue2;
    c.nValue3 = nValue3;
    c.nValue4 = nValue4;
    c.nDataLen = nDataLen;
    c.pEventInfo = static_cast<uint8_t*>(pEventInfo);
    c.pEventData = static_cast<uint8_t*>(pEventData);
    c.regionBase = c.pEventInfo - kInfoOffset;
    c.info.assign(c.pEventInfo, c.pEventInfo + region::kEventInfoSize);
    std::memcpy(&c.header, c.regionBase + kEventDataOffset, sizeof(c.header));
    c.pendingDuringCall =
        LoadAcquire(*reinterpret_cast<const int32_t*>(c.regionBase + kPendingOffset));
    c.threadId = platform::CurrentThreadId();
    c.priority = platform::CurrentThreadPriority();
    if (c.pEventData && nDataLen > 0)
        c.firstDataBytes.assign(c.pEventData, c.pEventData + std::min(nDataLen, 256));
    // Read in place, found from the event data as every client finds them; that the proxy's
    // address words agree is checked apart.
    const uint16_t* image1 = DetectorImage1(&c.header, pEventData, nDataLen);
    const uint16_t* image2 = DetectorImage2(&c.header, pEventData, nDataLen);
    if (IsDetectorImageEvent(nEventCode) && image1 && image2) {
        const uint32_t d1 = uint32_t(c.header.nDim1), d2 = uint32_t(c.header.nDim2);
        c.mismatch1 = model::FindTestPatternMismatch(image1, d1, d2, uint32_t(nValue1), 0);
        c.mismatch2 = model::FindTestPatternMismatch(image2, d1, d2, uint32_t(nValue1), 1);
    }
    uint32_t delay = 0;
    IDetector* destroy = nullptr;
    {
        std::lock_guard<std::mutex> g(g_recorder.lock);
        delay = IsDetectorImageEvent(nEventCode) ? g_recorder.imageDelayMs : 0;
        destroy = g_recorder.destroyInside;
    }
    if (destroy) {
        DestroyDetectorObj(destroy);
        c.destroyedInside = 1;
    }
    if (delay)
        platform::SleepMs(delay);
    std::lock_guard<std::mutex> g(g_recorder.lock);
    g_recorder.calls.push_back(std::move(c));
}

uint32_t Address(const uint8_t* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// ---- A service played in-process: every field of the block under the test's control. ----

class PassiveEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadDriverModule());
        g_recorder.Reset();
        m_dir = FreshWorkDirForTest();
        m_service = std::make_unique<PassiveService>(m_dir, &m_handler);
    }
    void TearDown() override
    {
        g_recorder.Reset();
        if (m_detector)
            DestroyDetectorObj(m_detector);
    }
    void Connect(DetectorEventCallback callback = RecordingCallback)
    {
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), callback, 0, 0);
        ASSERT_NE(m_detector, nullptr);
        ASSERT_TRUE(m_service->WaitOpen());
    }
    SharedRegion& Region() { return m_service->Region(); }
    ImageHeader& Header() { return *reinterpret_cast<ImageHeader*>(Region().eventData); }
    int32_t Pending() { return LoadAcquire(Region().event.nEventPending); }
    bool WaitReleased(uint32_t timeoutMs = 5000)
    {
        return WaitUntil([this] { return Pending() == 0; }, timeoutMs, 1);
    }
    // Writes every header word with a value of its own, so that any write shows.
    void WriteHeader(int32_t dim1, int32_t dim2)
    {
        Header() = ImageHeader{dim1, dim2, 0x5EED0001, 0xAAAAAAAAu, 0x5EED0002, 0xBBBBBBBBu};
    }
    static std::vector<uint8_t> Info(int32_t seed)
    {
        std::vector<uint8_t> info(region::kEventInfoSize);
        for (size_t i = 0; i < info.size(); ++i)
            info[i] = uint8_t(i * 13 + seed);
        return info;
    }

    std::wstring m_dir;
    IServiceHandler m_handler;  // answers every request with 0
    std::unique_ptr<PassiveService> m_service;
    IDetector* m_detector = nullptr;
};

struct EventCase
{
    const char* name;
    int32_t code;
    int32_t dim1, dim2;
    int32_t dataLen;
    bool pattern;        // the service writes both images of the test pattern
    bool expectFixup;    // pImage1 / pImage2 written by the proxy
    bool expectData;     // eighth argument is the data address
};

class OneEvent : public PassiveEvents, public ::testing::WithParamInterface<EventCase> {};

TEST_P(OneEvent, ReachesTheCallbackAsTheBlockSays)
{
    const EventCase& c = GetParam();
    Connect();
    WriteHeader(c.dim1, c.dim2);
    const uint32_t frame = 77;
    if (c.pattern)
        model::WriteImageData(Region().eventData, c.dim1, c.dim2, frame),
            WriteHeader(c.dim1, c.dim2);
    const ImageHeader before = Header();
    const std::vector<uint8_t> info = Info(c.code);
    EventValues v;
    v.nValue1 = int32_t(frame);
    v.nEventCode = c.code;
    v.nValue2 = -22;
    v.nValue3 = 33;
    v.nValue4 = 0x44444444;
    v.nDataLen = c.dataLen;
    ASSERT_TRUE(m_service->Endpoint().PostEvent(v, info.data()));
    ASSERT_TRUE(g_recorder.WaitCount(1));
    ASSERT_TRUE(WaitReleased());

    const Call call = g_recorder.Calls().at(0);
    // Arguments in the callback's order, not the block's.
    EXPECT_EQ(call.nValue1, int32_t(frame));
    EXPECT_EQ(call.nEventCode, c.code);
    EXPECT_EQ(call.nValue2, -22);
    EXPECT_EQ(call.nValue3, 33);
    EXPECT_EQ(call.nValue4, 0x44444444);
    EXPECT_EQ(call.nDataLen, c.dataLen);
    EXPECT_EQ(call.info, info);  // pEventInfo is eventInfo, in place
    EXPECT_EQ(call.pendingDuringCall, 1);
    EXPECT_EQ(call.pEventData, c.expectData ? call.regionBase + kEventDataOffset : nullptr);

    const ImageHeader after = Header();
    EXPECT_EQ(after.nDim1, before.nDim1);
    EXPECT_EQ(after.nDim2, before.nDim2);
    EXPECT_EQ(after.nReserved1, before.nReserved1);
    EXPECT_EQ(after.nReserved2, before.nReserved2);
    if (c.expectFixup) {
        const uint32_t image1 = Address(call.regionBase + kImage1Offset);
        EXPECT_EQ(call.header.pImage1, image1);
        EXPECT_EQ(call.header.pImage2, image1 + uint32_t(c.dim1) * uint32_t(c.dim2) * 2u);
        EXPECT_EQ(after.pImage1, call.header.pImage1);
        EXPECT_EQ(after.pImage2, call.header.pImage2);
    } else {
        EXPECT_EQ(after.pImage1, before.pImage1);
        EXPECT_EQ(after.pImage2, before.pImage2);
    }
    if (c.pattern) {
        EXPECT_EQ(call.mismatch1, -1);
        EXPECT_EQ(call.mismatch2, -1);
    }
}

constexpr int32_t kFull2048 = 24 + 2 * 2048 * 1024 * 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, OneEvent,
    ::testing::Values(
        EventCase{"Image2048x1024", EVENT_IMAGE, 2048, 1024, kFull2048, true, true, true},
        EventCase{"Image1002", EVENT_IMAGE2, 3, 5, 24 + 60, true, true, true},
        EventCase{"Image1012WithoutData", EVENT_IMAGE3, 2048, 1024, 0, false, true, false},
        EventCase{"ImageWithNegativeLength", EVENT_IMAGE, 4, 4, -1, false, true, false},
        // The address arithmetic wraps at 32 bits, whatever the dimensions say.
        EventCase{"ImageProductWrapsToZero", EVENT_IMAGE, 0x10000, 0x10000, 24, false, true, true},
        EventCase{"ImageNegativeDimension", EVENT_IMAGE2, -1, 3, 24, false, true, true},
        EventCase{"OtherEventWithData", 1500, 2048, 1024, 100, false, false, true},
        EventCase{"OtherEventNegativeLength", 1500, 4, 4, -100, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PassiveEvents, EventsArriveInOrderOneAtATimeOnTheEventThread)
{
    Connect();
    {
        std::lock_guard<std::mutex> g(g_recorder.lock);
        g_recorder.imageDelayMs = 30;  // holds each event a while
    }
    int refused = 0;
    for (int32_t i = 0; i < 5; ++i) {
        EventValues v;
        v.nValue1 = i;
        v.nEventCode = EVENT_IMAGE3;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (m_service->Endpoint().PostEvent(v))
                    return true;
                ++refused;
                return false;
            },
            5000, 1));
    }
    ASSERT_TRUE(g_recorder.WaitCount(5));
    ASSERT_TRUE(WaitReleased());
    // Each of the four later posts met the block still pending at least once.
    EXPECT_GE(refused, 4);
    const std::vector<Call> calls = g_recorder.Calls();
    ASSERT_EQ(calls.size(), 5u);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].nValue1, i);
        EXPECT_EQ(calls[i].pendingDuringCall, 1);  // released only after the return
        EXPECT_EQ(calls[i].threadId, calls[0].threadId);
        EXPECT_NE(calls[i].threadId, platform::CurrentThreadId());
        EXPECT_EQ(calls[i].priority, 2);  // the event worker runs at the highest priority
    }
}

TEST_F(PassiveEvents, NullCallbackLeavesTheEventPending)
{
    Connect(nullptr);
    EventValues v;
    v.nEventCode = 1500;
    ASSERT_TRUE(m_service->Endpoint().PostEvent(v));
    platform::SleepMs(300);
    EXPECT_EQ(Pending(), 1);
    EXPECT_FALSE(m_service->Endpoint().PostEvent(v));
}

TEST_F(PassiveEvents, FlagValuesOtherThanOneAreIgnored)
{
    Connect();
    WriteHeader(2, 2);
    Region().event.nEventCode = EVENT_IMAGE;
    Region().event.nDataLen = 40;
    for (int32_t flag : {2, -1, 0x10001}) {
        SCOPED_TRACE(flag);
        StoreRelease(Region().event.nEventPending, flag);
        platform::SleepMs(100);
        EXPECT_EQ(Pending(), flag);
        EXPECT_EQ(g_recorder.Count(), 0u);
        EXPECT_EQ(Header().pImage1, 0xAAAAAAAAu);  // not even the addresses are written
    }
    // The processor was alive all along.
    StoreRelease(Region().event.nEventPending, 1);
    EXPECT_TRUE(g_recorder.WaitCount(1));
    EXPECT_TRUE(WaitReleased());
}

TEST_F(PassiveEvents, DestroyFromInsideTheCallbackIsRefusedWithoutHarm)
{
    Connect();
    {
        std::lock_guard<std::mutex> g(g_recorder.lock);
        g_recorder.destroyInside = m_detector;
    }
    EventValues v;
    v.nEventCode = 1500;
    ASSERT_TRUE(m_service->Endpoint().PostEvent(v));
    ASSERT_TRUE(g_recorder.WaitCount(1));
    ASSERT_TRUE(WaitReleased());  // the callback returned: no deadlock
    EXPECT_EQ(g_recorder.Calls()[0].destroyedInside, 1);
    {
        std::lock_guard<std::mutex> g(g_recorder.lock);
        g_recorder.destroyInside = nullptr;
    }
    // The proxy is whole: it delivers the next event and answers operations.
    v.nValue1 = 1;
    ASSERT_TRUE(m_service->Endpoint().PostEvent(v));
    EXPECT_TRUE(g_recorder.WaitCount(2));
    EXPECT_EQ(m_detector->Signal(), ERR_OK);
    EXPECT_TRUE(ContainsText(LogMessages(ProxyLog(m_dir)),
                             "DestroyDetectorObj refused: called from the event callback"));

    DestroyDetectorObj(m_detector);
    m_detector = nullptr;
    EXPECT_EQ(Tail(LogMessages(ProxyLog(m_dir)), kDestroyLines.size()), kDestroyLines);
}

// A destroy meets a callback that is still busy: it waits for it, and says so while it waits long.
struct SlowCallbackCase
{
    const char* name;
    uint32_t callbackMs;
    size_t waitLines;  // "Waiting for the event callback to return" lines in the log
};

class SlowCallback : public PassiveEvents, public ::testing::WithParamInterface<SlowCallbackCase>
{
};

TEST_P(SlowCallback, DestroyWaitsForItToReturnAndLeavesTheProcessWhole)
{
    const SlowCallbackCase& c = GetParam();
    Connect();
    {
        std::lock_guard<std::mutex> g(g_recorder.lock);
        g_recorder.imageDelayMs = c.callbackMs;
    }
    EventValues v;
    v.nEventCode = EVENT_IMAGE3;
    ASSERT_TRUE(m_service->Endpoint().PostEvent(v));
    WaitUntil([] { return g_recorder.entered != 0; }, 5000, 1);
    ASSERT_EQ(g_recorder.entered, 1);

    DestroyDetectorObj(m_detector);
    m_detector = nullptr;
    EXPECT_EQ(g_recorder.Count(), 1u);  // the callback's last statement ran before the return
    const Lines log = LogMessages(ProxyLog(m_dir));
    size_t waitLines = 0;
    for (const std::string& line : log)
        waitLines += line.find("Waiting for the event callback to return") != std::string::npos;
    EXPECT_EQ(waitLines, c.waitLines);
    EXPECT_EQ(log.back(), "HeartbeatMonitor thread stopped");
    EXPECT_TRUE(ContainsText(log, "Service Exited"));

    // Nothing was left holding a lock: the process allocates, and a new proxy comes and goes.
    std::vector<uint8_t> block(8 << 20, 1);
    EXPECT_EQ(block.back(), 1);
    const std::wstring next = FreshWorkDirForTest("next");
    PassiveService service(next, &m_handler);
    IDetector* d = CreateDetectorObj(Narrow(next).c_str(), RecordingCallback, 0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Signal(), ERR_OK);
    DestroyDetectorObj(d);
    EXPECT_TRUE(ContainsText(LogMessages(ProxyLog(next)), "End destroyed"));
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, SlowCallback,
    ::testing::Values(SlowCallbackCase{"BusyForOneAndAHalfSeconds", 1500, 0},
                      // Half-way to the second report: a destroy that starts late sees one.
                      SlowCallbackCase{"BusyPastTheFirstReport", 7500, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The real simulator: image streams and the event script. ----

class SimulatorEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadDriverModule());
        g_recorder.Reset();
        m_dir = FreshWorkDirForTest();
    }
    void TearDown() override
    {
        if (m_detector)
            DestroyDetectorObj(m_detector);
        g_recorder.Reset();
    }
    void Connect(const std::string& scenario = {})
    {
        if (!scenario.empty())
            WriteScenario(m_dir, scenario);
        m_detector = CreateDetectorObj(Narrow(m_dir).c_str(), RecordingCallback, 0, 0);
        ASSERT_NE(m_detector, nullptr);
    }
    int32_t Start(const model::AcquisitionSettings& s)
    {
        CmdParam records[4];
        model::WriteAcquisitionParams(s, records);
        return m_detector->Invoke(model::CMD_START_ACQUISITION, records, 4);
    }
    // The end-of-stream event, once it has come.
    bool WaitEnd(uint32_t timeoutMs, Call* end)
    {
        bool found = g_recorder.WaitFor(
            [](const std::vector<Call>& calls) {
                for (const Call& c : calls)
                    if (c.nEventCode == model::EVENT_ACQUISITION_ENDED)
                        return true;
                return false;
            },
            timeoutMs);
        if (found)
            for (const Call& c : g_recorder.Calls())
                if (c.nEventCode == model::EVENT_ACQUISITION_ENDED)
                    *end = c;
        return found;
    }
    static std::vector<Call> Frames(const std::vector<Call>& calls)
    {
        std::vector<Call> frames;
        for (const Call& c : calls)
            if (c.nEventCode == EVENT_IMAGE)
                frames.push_back(c);
        return frames;
    }

    std::wstring m_dir;
    IDetector* m_detector = nullptr;
};

TEST_F(SimulatorEvents, StreamedFramesAreReadInPlaceAndMatchThePattern)
{
    Connect();
    model::AcquisitionSettings s;
    s.frames = 4;
    s.dim1 = 2048;
    s.dim2 = 1024;
    s.intervalMs = 100;
    ASSERT_EQ(Start(s), 0);
    Call end{};
    ASSERT_TRUE(WaitEnd(10000, &end));
    const std::vector<Call> frames = Frames(g_recorder.Calls());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(end.nValue1, int32_t(frames.size()));
    EXPECT_EQ(end.nValue1 + end.nValue2, 4);
    EXPECT_EQ(end.nValue3, 4);
    EXPECT_EQ(end.pEventData, nullptr);
    int32_t previous = -1;
    for (const Call& f : frames) {
        SCOPED_TRACE(f.nValue1);
        EXPECT_GT(f.nValue1, previous);
        previous = f.nValue1;
        EXPECT_EQ(f.nDataLen, kFull2048);
        ASSERT_NE(f.pEventData, nullptr);
        EXPECT_EQ(f.header.nDim1, 2048);
        EXPECT_EQ(f.header.nDim2, 1024);
        EXPECT_EQ(f.header.pImage1, Address(f.pEventData + 24));
        EXPECT_EQ(f.header.pImage2, f.header.pImage1 + 4194304u);
        EXPECT_EQ(f.mismatch1, -1);
        EXPECT_EQ(f.mismatch2, -1);
    }
    // The pattern tells frames apart.
    EXPECT_NE(model::TestPatternPixel(0, 0, 5, 5), model::TestPatternPixel(1, 0, 5, 5));
    EXPECT_NE(model::TestPatternPixel(0, 0, 5, 5), model::TestPatternPixel(0, 1, 5, 5));
}

TEST_F(SimulatorEvents, FramesMissedByASlowClientAreCountedAndReported)
{
    Connect();
    {
        std::lock_guard<std::mutex> g(g_recorder.lock);
        g_recorder.imageDelayMs = 150;
    }
    model::AcquisitionSettings s;
    s.frames = 10;
    s.dim1 = 64;
    s.dim2 = 32;
    s.intervalMs = 20;
    ASSERT_EQ(Start(s), 0);
    Call end{};
    ASSERT_TRUE(WaitEnd(10000, &end));
    const std::vector<Call> frames = Frames(g_recorder.Calls());
    EXPECT_EQ(end.nValue1, int32_t(frames.size()));
    EXPECT_EQ(end.nValue1 + end.nValue2, 10);
    EXPECT_GT(end.nValue2, 0);
    // Every frame says how many were missed before it; the numbers it skips are those frames.
    int32_t expected = 0;
    for (const Call& f : frames) {
        SCOPED_TRACE(f.nValue1);
        EXPECT_EQ(f.nValue2, f.nValue1 - expected);
        expected = f.nValue1 - f.nValue2 + 1;
        EXPECT_EQ(f.mismatch1, -1);
        EXPECT_EQ(f.mismatch2, -1);
    }
    const std::string line = "acquisition ended: " + std::to_string(end.nValue1) +
                             " frames posted, " + std::to_string(end.nValue2) +
                             " not posted (client busy)";
    EXPECT_TRUE(ContainsText(LogMessages(ServiceLog(m_dir)), line)) << line;
}

TEST_F(SimulatorEvents, StopEndsAStreamAndBadStartsAreRefused)
{
    Connect();
    struct Bad
    {
        int32_t frames, dim1, dim2, interval;
    };
    for (const Bad b : {Bad{1, 0, 5, 10}, Bad{1, 5, -1, 10}, Bad{1, 4096, 4096, 10},
                        Bad{-1, 8, 8, 10}, Bad{1, 8, 8, -1}}) {
        SCOPED_TRACE(testing::Message() << b.frames << " " << b.dim1 << "x" << b.dim2 << " "
                                        << b.interval);
        EXPECT_EQ(Start({b.frames, b.dim1, b.dim2, b.interval}), model::RESULT_BAD_PARAMETERS);
    }
    // Nothing streams.
    EXPECT_EQ(m_detector->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0), ERR_OK);

    ASSERT_EQ(Start({0, 32, 16, 10}), 0);  // until stopped
    EXPECT_EQ(Start({0, 32, 16, 10}), model::RESULT_ALREADY_STREAMING);
    ASSERT_TRUE(g_recorder.WaitCount(3));
    EXPECT_EQ(m_detector->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0), ERR_OK);
    Call end{};
    ASSERT_TRUE(WaitEnd(5000, &end));
    platform::SleepMs(200);
    const std::vector<Call> calls = g_recorder.Calls();
    EXPECT_EQ(calls.back().nEventCode, model::EVENT_ACQUISITION_ENDED);  // nothing after the end
    EXPECT_EQ(end.nValue1, int32_t(Frames(calls).size()));
    EXPECT_EQ(end.nValue3, 0);
}

TEST_F(SimulatorEvents, ScriptedEventsArriveAsWritten)
{
    Connect("event_script = code=1500 values=1,-2,3,4 len=100; code=1012 dims=16x8 len=0;"
            " code=1001 dims=16x8 count=2 interval=30; code=1600 len=-7\n");
    ASSERT_TRUE(g_recorder.WaitCount(5));
    platform::SleepMs(100);
    const std::vector<Call> calls = g_recorder.Calls();
    ASSERT_EQ(calls.size(), 5u);
    const int32_t codes[5] = {1500, EVENT_IMAGE3, EVENT_IMAGE, EVENT_IMAGE, 1600};
    const int32_t lengths[5] = {100, 0, 24 + 16 * 8 * 4, 24 + 16 * 8 * 4, -7};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].nEventCode, codes[i]);
        EXPECT_EQ(calls[i].nDataLen, lengths[i]);
        EXPECT_EQ(calls[i].pEventData != nullptr, lengths[i] > 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[i].info.data())),
                  "event " + std::to_string(i));
        if (i > 0) {
            EXPECT_EQ(calls[i].nValue1, i);
        }
    }
    EXPECT_EQ((std::vector<int32_t>{calls[0].nValue1, calls[0].nValue2, calls[0].nValue3,
                                    calls[0].nValue4}),
              (std::vector<int32_t>{1, -2, 3, 4}));
    ASSERT_EQ(calls[0].firstDataBytes.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(calls[0].firstDataBytes[i], ScriptDataByte(i)) << i;
    EXPECT_EQ(calls[1].header.pImage1, Address(calls[1].regionBase + kImage1Offset));
    for (int i : {2, 3}) {
        EXPECT_EQ(calls[i].mismatch1, -1);
        EXPECT_EQ(calls[i].mismatch2, -1);
    }
}

}  // namespace
