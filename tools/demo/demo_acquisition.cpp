// Acquisition through the event callback: a burst of frames from the simulator, read in place,
// one of them copied out and saved as a PNG.
#include "demo.h"

#include "png_writer.h"

#include "davrel/acquisition.h"
#include "davrel/ids.h"
#include "davrel/test_pattern.h"
#include "platform/time_text.h"
#include "util/elapsed.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
struct AcquisitionState
{
    std::mutex lock;
    uint32_t frames = 0;
    uint32_t firstAt = 0, lastAt = 0;
    uint64_t latencySum = 0;
    uint32_t latencyMax = 0;
    uint32_t patternErrors = 0;
    bool ended = false;
    int32_t posted = 0, notPosted = 0;
    uint32_t keepFrame = 0;  // the frame number to copy out
    bool kept = false;
    int32_t keptNumber = -1;
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> image;
};
AcquisitionState g_state;
}  // namespace

void DETPROXY_CDECL DemoEventCallback(int32_t nValue1, int32_t nEventCode, int32_t nValue2,
                                      void* pEventInfo, int32_t nValue3, int32_t nValue4,
                                      int32_t nDataLen, void* pEventData)
{
    const uint32_t now = platform::TickCount();
    std::lock_guard<std::mutex> guard(g_state.lock);
    if (nEventCode == EVENT_IMAGE && pEventData && nDataLen >= int32_t(sizeof(ImageHeader))) {
        const auto* header = static_cast<const ImageHeader*>(pEventData);
        const uint32_t w = uint32_t(header->nDim1), h = uint32_t(header->nDim2);
        if (uint64_t(nDataLen) < sizeof(ImageHeader) + 4ull * w * h)
            return;  // not the two images the header announces
        const auto* image1 = reinterpret_cast<const uint16_t*>(uintptr_t(header->pImage1));
        const auto* image2 = reinterpret_cast<const uint16_t*>(uintptr_t(header->pImage2));
        // The service's tick and ours come from the same system-wide timer.
        const uint32_t latency = ElapsedBetween(uint32_t(nValue3), now);
        if (g_state.frames == 0)
            g_state.firstAt = now;
        g_state.lastAt = now;
        ++g_state.frames;
        g_state.latencySum += latency;
        g_state.latencyMax = std::max(g_state.latencyMax, latency);
        // The first row of each image only, so that checking does not make the client slow.
        if (model::FindTestPatternMismatch(image1, w, 1, uint32_t(nValue1), 0) != -1 ||
            model::FindTestPatternMismatch(image2, w, 1, uint32_t(nValue1), 1) != -1)
            ++g_state.patternErrors;
        if (!g_state.kept && uint32_t(nValue1) >= g_state.keepFrame) {
            // The images live in the shared region only until we return: copy what we keep.
            g_state.image.assign(image1, image1 + size_t(w) * h);
            g_state.width = w;
            g_state.height = h;
            g_state.keptNumber = nValue1;
            g_state.kept = true;
        }
    } else if (nEventCode == model::EVENT_ACQUISITION_ENDED) {
        g_state.ended = true;
        g_state.posted = nValue1;
        g_state.notPosted = nValue2;
    } else {
        std::printf("event %d (values %d %d %d %d, data %d bytes)\n", nEventCode, nValue1, nValue2,
                    nValue3, nValue4, nDataLen);
    }
}

void RunAcquisitionDemo(IDetector* detector, const std::wstring& outputDir)
{
    model::AcquisitionSettings settings;
    settings.frames = 50;
    settings.dim1 = 2048;
    settings.dim2 = 1024;
    settings.intervalMs = 20;
    {
        std::lock_guard<std::mutex> guard(g_state.lock);
        g_state.keepFrame = 10;
    }
    CmdParam records[4];
    model::WriteAcquisitionParams(settings, records);
    std::printf("Acquisition: %d frames of 2 x %d x %d pixels, one every %d ms\n", settings.frames,
                settings.dim1, settings.dim2, settings.intervalMs);
    const uint32_t start = platform::TickCount();
    const int32_t result = detector->Invoke(model::CMD_START_ACQUISITION, records, 4);
    if (result != ERR_OK) {
        std::printf("  start command failed: result %d\n", result);
        return;
    }
    bool ended = false;
    while (!ended && ElapsedSince(start) < 20000) {
        platform::SleepMs(20);
        std::lock_guard<std::mutex> guard(g_state.lock);
        ended = g_state.ended;
    }
    if (!ended)
        detector->Invoke(model::CMD_STOP_ACQUISITION, nullptr, 0);

    std::lock_guard<std::mutex> guard(g_state.lock);
    std::printf("  frames received:          %u\n", g_state.frames);
    if (ended)
        std::printf("  frames the service could not post (client busy): %d of %d\n",
                    g_state.notPosted, g_state.posted + g_state.notPosted);
    else
        std::printf("  the end of the stream did not arrive within 20 s\n");
    if (g_state.frames > 1) {
        const uint32_t span = ElapsedBetween(g_state.firstAt, g_state.lastAt);
        std::printf("  frame rate:               %.1f frames/s\n",
                    span ? (g_state.frames - 1) * 1000.0 / span : 0.0);
    }
    if (g_state.frames > 0)
        std::printf("  delivery latency:         %.1f ms average, %u ms at most\n",
                    double(g_state.latencySum) / g_state.frames, g_state.latencyMax);
    std::printf("  frames not matching the test pattern: %u\n", g_state.patternErrors);
    if (g_state.kept) {
        const std::wstring file = outputDir + L"frame.png";
        const bool saved = WriteGray16Png(file, g_state.width, g_state.height, g_state.image.data());
        std::printf("  frame %d, first image, %s %s\n", g_state.keptNumber,
                    saved ? "saved as" : "could not be saved as",
                    platform::WideToUtf8(file).c_str());
    }
}
