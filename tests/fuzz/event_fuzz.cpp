// Delivering an event: whatever the service left in the event block and the image header, the
// callback is called once with the block's values, pEventInfo at the block's eventInfo,
// pEventData null unless nDataLen > 0, and for image events the addresses the fix-up rule
// gives; the block is freed afterwards; a block that is not pending is left alone. The region
// is allocated once, and all of it but the event block and the image header is poisoned, so any
// other read is reported.
#include "event_input.h"
#include "support/checks.h"
#include "support/format.h"

#include "proxy/event_delivery.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

SharedRegion& Region()
{
    static SharedRegion* region = [] {
        auto* r = static_cast<SharedRegion*>(std::calloc(1, sizeof(SharedRegion)));
        FUZZ_CHECK(r);
        auto* base = reinterpret_cast<uint8_t*>(r);
        const size_t event = offsetof(SharedRegion, event);
        const size_t header = offsetof(SharedRegion, eventData) + sizeof(ImageHeader);
        ASAN_POISON_MEMORY_REGION(base, event);
        ASAN_POISON_MEMORY_REGION(base + header, sizeof(SharedRegion) - header);
        return r;
    }();
    return *region;
}

ImageHeader& Header()
{
    return *reinterpret_cast<ImageHeader*>(Region().eventData);
}

struct Expected
{
    const EventInput* in = nullptr;
    int32_t code = 0;
    ImageHeader header{};  // as the callback must see it
    int calls = 0;
};
Expected g_expected;

void Callback(int32_t v1, int32_t code, int32_t v2, void* info, int32_t v3, int32_t v4,
              int32_t dataLen, void* data)
{
    const EventInput& in = *g_expected.in;
    SharedRegion& region = Region();
    ++g_expected.calls;
    FUZZ_CHECK(v1 == in.values[0] && v2 == in.values[1] && v3 == in.values[2] &&
               v4 == in.values[3]);
    FUZZ_CHECK(code == g_expected.code);
    FUZZ_CHECK(dataLen == in.dataLen);
    FUZZ_CHECK(info == region.event.eventInfo);
    FUZZ_CHECK(data == (dataLen > 0 ? region.eventData : nullptr));
    FUZZ_CHECK(SameBytes(&Header(), &g_expected.header, sizeof(ImageHeader)));
    switch (in.callback % kCallbackCount) {
    case kThrows: throw 1;
    case kServiceWritesMeanwhile:
        region.event.nEventPending = in.meanwhile[0];
        region.event.nEventCode = in.meanwhile[1];
        Header().nDim1 = in.meanwhile[2];
        g_expected.header.nDim1 = in.meanwhile[2];
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const EventInput in = Decode<EventInput>(data, size);

    SharedRegion& region = Region();
    EventBlock& ev = region.event;
    ev.nEventPending = in.pendingChoice % 2 == 0 ? 1 : in.pending;
    static constexpr int32_t kImageCodes[] = {EVENT_IMAGE, EVENT_IMAGE2, EVENT_IMAGE3};
    ev.nEventCode = in.codeChoice < 3 ? kImageCodes[in.codeChoice] : in.code;
    ev.nValue1 = in.values[0];
    ev.nValue2 = in.values[1];
    ev.nValue3 = in.values[2];
    ev.nValue4 = in.values[3];
    std::memset(ev.eventInfo, 0x3E, sizeof(ev.eventInfo));
    std::copy(in.info.begin(), in.info.end(), ev.eventInfo);
    ev.nDataLen = in.dataLen;
    std::memcpy(&Header(), in.header, sizeof(ImageHeader));
    const EventBlock blockBefore = ev;
    const ImageHeader headerBefore = Header();

    const bool image = ev.nEventCode == EVENT_IMAGE || ev.nEventCode == EVENT_IMAGE2 ||
                       ev.nEventCode == EVENT_IMAGE3;
    g_expected = Expected{&in, ev.nEventCode, headerBefore, 0};
    if (image) {
        g_expected.header.pImage1 =
            uint32_t(reinterpret_cast<uintptr_t>(region.eventData + sizeof(ImageHeader)));
        g_expected.header.pImage2 =
            g_expected.header.pImage1 +
            uint32_t(headerBefore.nDim1) * uint32_t(headerBefore.nDim2) * 2u;
    }
    const bool withCallback = in.callback % kCallbackCount != kNoCallback;
    const bool delivered = DeliverEvent(region, withCallback ? &Callback : nullptr);

    if (blockBefore.nEventPending != 1 || !withCallback) {
        FUZZ_CHECK(!delivered && g_expected.calls == 0);
        FUZZ_CHECK(SameBytes(&ev, &blockBefore, sizeof(ev)));
        FUZZ_CHECK(SameBytes(&Header(), &headerBefore, sizeof(ImageHeader)));
        return 0;
    }
    FUZZ_CHECK(delivered && g_expected.calls == 1);
    FUZZ_CHECK(ev.nEventPending == 0);
    // Nothing is written after the callback but the freed flag.
    FUZZ_CHECK(SameBytes(&Header(), &g_expected.header, sizeof(ImageHeader)));
    FUZZ_CHECK(SameBytes(ev.eventInfo, blockBefore.eventInfo, sizeof(ev.eventInfo)));
    return 0;
}
