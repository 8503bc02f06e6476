// Delivering one event from the event block to the callback, over a region of our own.
#include "proxy/event_delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kUntouched = 0xAAAAAAAAu;

struct Call
{
    int count = 0;
    int32_t values[4] = {};
    int32_t code = 0;
    int32_t dataLen = 0;
    void* info = nullptr;
    void* data = nullptr;
    ImageHeader header{};  // as the callback saw it
};
Call g_call;

void DETPROXY_CDECL Record(int32_t v1, int32_t code, int32_t v2, void* info, int32_t v3, int32_t v4,
                           int32_t dataLen, void* data)
{
    ++g_call.count;
    g_call.values[0] = v1;
    g_call.values[1] = v2;
    g_call.values[2] = v3;
    g_call.values[3] = v4;
    g_call.code = code;
    g_call.dataLen = dataLen;
    g_call.info = info;
    g_call.data = data;
}

class EventDelivery : public ::testing::Test
{
protected:
    // One region for the suite: zero-filling 117 MB for every test would cost more than the tests.
    static void SetUpTestSuite() { s_region = std::make_unique<SharedRegion>().release(); }
    static void TearDownTestSuite()
    {
        delete s_region;
        s_region = nullptr;
    }

    void Post(int32_t pending, int32_t code, int32_t dataLen, int32_t dim1, int32_t dim2)
    {
        EventBlock& ev = s_region->event;
        ev.nEventPending = pending;
        ev.nEventCode = code;
        ev.nValue1 = 11;
        ev.nValue2 = 12;
        ev.nValue3 = 13;
        ev.nValue4 = 14;
        ev.nDataLen = dataLen;
        Header() = ImageHeader{dim1, dim2, 7, kUntouched, 8, kUntouched};
        g_call = Call{};
    }
    static ImageHeader& Header() { return *reinterpret_cast<ImageHeader*>(s_region->eventData); }

    static SharedRegion* s_region;
};
SharedRegion* EventDelivery::s_region = nullptr;

struct EventCase
{
    const char* name;
    int32_t pending;
    int32_t code;
    int32_t dataLen;
    int32_t dim1;
    int32_t dim2;
    bool delivered;
    bool addressesWritten;
};

class OneEventCase : public EventDelivery, public ::testing::WithParamInterface<EventCase> {};

TEST_P(OneEventCase, ReachesTheCallbackAsTheBlockSays)
{
    const EventCase& c = GetParam();
    Post(c.pending, c.code, c.dataLen, c.dim1, c.dim2);

    EXPECT_EQ(DeliverEvent(*s_region, &Record), c.delivered);

    const auto image1 = uint32_t(uintptr_t(s_region->eventData + sizeof(ImageHeader)));
    const ImageHeader expected =
        c.addressesWritten
            ? ImageHeader{c.dim1, c.dim2, 7, image1, 8,
                          image1 + uint32_t(c.dim1) * uint32_t(c.dim2) * 2u}
            : ImageHeader{c.dim1, c.dim2, 7, kUntouched, 8, kUntouched};
    EXPECT_EQ(std::memcmp(&Header(), &expected, sizeof(expected)), 0);
    EXPECT_EQ(s_region->event.nEventPending, c.delivered ? 0 : c.pending);
    if (!c.delivered) {
        EXPECT_EQ(g_call.count, 0);
        return;
    }
    EXPECT_EQ(g_call.count, 1);
    EXPECT_EQ(g_call.code, c.code);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g_call.values[i], 11 + i) << i;
    EXPECT_EQ(g_call.dataLen, c.dataLen);
    EXPECT_EQ(g_call.info, s_region->event.eventInfo);
    EXPECT_EQ(g_call.data, c.dataLen > 0 ? s_region->eventData : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Events, OneEventCase,
    ::testing::Values(
        EventCase{"ImageWithData", 1, EVENT_IMAGE, 24 + 64 * 32 * 4, 64, 32, true, true},
        EventCase{"Image2WithoutData", 1, EVENT_IMAGE2, 0, 64, 32, true, true},
        EventCase{"Image3WithANegativeLength", 1, EVENT_IMAGE3, -5, 64, 32, true, true},
        // 2^32 pixels: the second address wraps round to the first.
        EventCase{"DimensionsThatWrap", 1, EVENT_IMAGE, 24, 0x10000, 0x10000, true, true},
        EventCase{"OtherEventWithData", 1, 1500, 16, 64, 32, true, false},
        EventCase{"NotPending", 0, EVENT_IMAGE, 16, 64, 32, false, false},
        EventCase{"PendingValueOtherThanOne", 2, EVENT_IMAGE, 16, 64, 32, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventDelivery, WithoutACallbackTheEventStaysPending)
{
    Post(1, EVENT_IMAGE, 16, 64, 32);
    EXPECT_FALSE(DeliverEvent(*s_region, nullptr));
    EXPECT_EQ(s_region->event.nEventPending, 1);
    EXPECT_EQ(Header().pImage1, kUntouched);
}

TEST_F(EventDelivery, ACallbackThatThrowsStillFreesTheBlock)
{
    Post(1, 1500, 0, 0, 0);
    EXPECT_TRUE(DeliverEvent(*s_region, [](int32_t, int32_t, int32_t, void*, int32_t, int32_t,
                                           int32_t, void*) { throw 1; }));
    EXPECT_EQ(s_region->event.nEventPending, 0);
}

}  // namespace
