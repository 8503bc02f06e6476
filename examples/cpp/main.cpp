// A first client in C++: connect, list and describe the attributes, set one, acquire frames
// through the callback until the end event, destroy.
// Usage: example_cpp <work directory> [frames]   (the directory must exist: the log goes there)
#include "davrel/contract_c.h"
#include "detproxy/detproxy.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_frames{0};
std::atomic<int> g_badFrames{0};
std::atomic<bool> g_ended{false};

// UTF-16 text of a record as ASCII, for the console.
std::string Text(const uint16_t* units)
{
    std::string s;
    for (; *units; ++units)
        s += *units < 128 ? char(*units) : '?';
    return s;
}

// Runs on the proxy's event thread, one event at a time; data stays valid only until it returns.
void DETPROXY_CDECL OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, void* pEventInfo,
                            int32_t nValue3, int32_t nValue4, int32_t nDataLen, void* pEventData)
{
    if (IsDetectorImageEvent(nEventCode) && pEventData && nDataLen >= int32_t(sizeof(ImageHeader))) {
        // The service can still write into the region: read the header once.
        ImageHeader h;
        std::memcpy(&h, pEventData, sizeof(h));
        // Found from the data and checked against nDataLen: null if the image does not fit.
        if (const uint16_t* pixels = DetectorImage1(&h, pEventData, nDataLen)) {
            std::printf("frame %d: %d x %d, first pixel %u\n", nValue1, h.nDim1, h.nDim2,
                        unsigned(pixels[0]));
            ++g_frames;
        } else {
            ++g_badFrames;
        }
    } else if (nEventCode == DAVREL_EVENT_ACQUISITION_ENDED) {
        std::printf("acquisition ended: %d frames posted, %d not posted\n", nValue1, nValue2);
        g_ended = true;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: example_cpp <work directory> [frames]\n");
        return 2;
    }
    const int32_t frames = argc > 2 ? std::atoi(argv[2]) : 5;

    // One proxy per work directory; the proxy logs to <work directory>\Proxy.Log.
    IDetector* detector = CreateDetectorObj(argv[1], OnEvent, 0, 0);
    if (!detector) {
        std::fprintf(stderr, "CreateDetectorObj failed: see %s\\Proxy.Log\n", argv[1]);
        return 1;
    }

    // Every attribute, described by the detector itself.
    int32_t count = 0;
    int32_t ids[MAX_ATTR_IDS];
    if (detector->GetAttrCount(&count) == ERR_OK && count <= MAX_ATTR_IDS &&
        detector->GetAttrIDList(ids, count) == ERR_OK) {
        for (int32_t i = 0; i < count; ++i) {
            AttrInfo info;
            DavrelAttribute a;
            if (detector->GetAttrInfo(ids[i], &info) != ERR_OK)
                continue;
            DavrelDecodeAttribute(&info, &a);
            std::printf("%d %s (%s, %d .. %d %s): %s\n", a.id, Text(a.name).c_str(),
                        a.access == DAVREL_READ_WRITE ? "read-write" : "read-only", a.minimum,
                        a.maximum, Text(a.unit).c_str(), Text(a.description).c_str());
        }
    }

    // Set one attribute and read it back.
    const AttrValue exposure = DavrelIntegerValue(20);
    int32_t result = detector->SetAttr(DAVREL_ATTR_EXPOSURE_MS, &exposure);
    AttrValue value;
    DavrelValue v;
    if (result == ERR_OK && (result = detector->GetAttr(DAVREL_ATTR_EXPOSURE_MS, &value)) == ERR_OK) {
        DavrelDecodeValue(&value, &v);
        std::printf("exposure now %d ms\n", v.integer);
    }

    // Acquisition is a command: frame count, width, height, interval in ms.
    if (result == ERR_OK) {
        CmdParam start[4] = {DavrelValueParam(frames), DavrelValueParam(256),
                             DavrelValueParam(128), DavrelValueParam(10)};
        result = detector->Invoke(DAVREL_CMD_START_ACQUISITION, start, 4);
    }
    // The frames come through the callback; the end event says the stream is over.
    for (int waited = 0; result == ERR_OK && !g_ended && waited < 30000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    DestroyDetectorObj(detector);  // never delete it yourself
    if (result != ERR_OK) {
        std::fprintf(stderr, "failed with result %d\n", result);
        return 1;
    }
    std::printf("%d frames received\n", g_frames.load());
    return g_ended && g_frames > 0 && g_badFrames == 0 ? 0 : 1;
}
