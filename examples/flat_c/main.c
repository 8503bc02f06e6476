/* A first client in plain C through the flat functions (DetGetAttr and the others), which any
 * C compiler, and ctypes, P/Invoke or LabVIEW, can call: connect, list and describe the
 * attributes, set one, acquire frames through the callback until the end event, destroy.
 * Usage: example_flat_c <work directory> [frames]   (the directory must exist: the log goes there) */
#include "davrel/contract_c.h"
#include "detproxy/detproxy.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile LONG g_frames, g_badFrames, g_ended;

/* UTF-16 text of a record as ASCII, for the console. */
static const char* Text(const uint16_t* units, char* out, size_t size)
{
    size_t n = 0;
    for (; *units && n + 1 < size; ++units)
        out[n++] = *units < 128 ? (char)*units : '?';
    out[n] = '\0';
    return out;
}

/* Runs on the proxy's event thread, one event at a time; data stays valid only until it returns. */
static void DETPROXY_CDECL OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                   void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                   int32_t nDataLen, void* pEventData)
{
    (void)pEventInfo, (void)nValue3, (void)nValue4;
    if (IsDetectorImageEvent(nEventCode) && pEventData &&
        nDataLen >= (int32_t)sizeof(struct ImageHeader)) {
        /* The service can still write into the region: read the header once. */
        struct ImageHeader h;
        const uint16_t* pixels;
        memcpy(&h, pEventData, sizeof(h));
        pixels = DetectorImage1(&h, pEventData, nDataLen);
        if (pixels) {
            printf("frame %d: %d x %d, first pixel %u\n", nValue1, h.nDim1, h.nDim2,
                   (unsigned)pixels[0]);
            InterlockedIncrement(&g_frames);
        } else {
            InterlockedIncrement(&g_badFrames);
        }
    } else if (nEventCode == DAVREL_EVENT_ACQUISITION_ENDED) {
        printf("acquisition ended: %d frames posted, %d not posted\n", nValue1, nValue2);
        InterlockedExchange(&g_ended, 1);
    }
}

int main(int argc, char** argv)
{
    static int32_t ids[MAX_ATTR_IDS];
    IDetector* detector;
    int32_t frames, count = 0, result, i;
    int waited;
    char name[64], unit[16], description[256];
    struct AttrValue exposure, value;
    DavrelValue v;

    if (argc < 2) {
        fprintf(stderr, "usage: example_flat_c <work directory> [frames]\n");
        return 2;
    }
    frames = argc > 2 ? atoi(argv[2]) : 5;

    /* One proxy per work directory; the proxy logs to <work directory>\Proxy.Log. */
    detector = CreateDetectorObj(argv[1], OnEvent, 0, 0);
    if (!detector) {
        fprintf(stderr, "CreateDetectorObj failed: see %s\\Proxy.Log\n", argv[1]);
        return 1;
    }

    /* Every attribute, described by the detector itself. */
    if (DetGetAttrCount(detector, &count) == ERR_OK && count <= MAX_ATTR_IDS &&
        DetGetAttrIDList(detector, ids, count) == ERR_OK) {
        for (i = 0; i < count; ++i) {
            struct AttrInfo info;
            DavrelAttribute a;
            if (DetGetAttrInfo(detector, ids[i], &info) != ERR_OK)
                continue;
            DavrelDecodeAttribute(&info, &a);
            printf("%d %s (%s, %d .. %d %s): %s\n", a.id, Text(a.name, name, sizeof(name)),
                   a.access == DAVREL_READ_WRITE ? "read-write" : "read-only", a.minimum,
                   a.maximum, Text(a.unit, unit, sizeof(unit)),
                   Text(a.description, description, sizeof(description)));
        }
    }

    /* Set one attribute and read it back. */
    exposure = DavrelIntegerValue(20);
    result = DetSetAttr(detector, DAVREL_ATTR_EXPOSURE_MS, &exposure);
    if (result == ERR_OK &&
        (result = DetGetAttr(detector, DAVREL_ATTR_EXPOSURE_MS, &value)) == ERR_OK) {
        DavrelDecodeValue(&value, &v);
        printf("exposure now %d ms\n", v.integer);
    }

    /* Acquisition is a command: frame count, width, height, interval in ms. */
    if (result == ERR_OK) {
        struct CmdParam start[4];
        start[0] = DavrelValueParam(frames);
        start[1] = DavrelValueParam(256);
        start[2] = DavrelValueParam(128);
        start[3] = DavrelValueParam(10);
        result = DetInvoke(detector, DAVREL_CMD_START_ACQUISITION, start, 4);
    }
    /* The frames come through the callback; the end event says the stream is over. */
    for (waited = 0; result == ERR_OK && !g_ended && waited < 30000; waited += 10)
        Sleep(10);

    DestroyDetectorObj(detector); /* never free it yourself */
    if (result != ERR_OK) {
        fprintf(stderr, "failed with result %d\n", result);
        return 1;
    }
    printf("%ld frames received\n", (long)g_frames);
    return g_ended && g_frames > 0 && g_badFrames == 0 ? 0 : 1;
}
