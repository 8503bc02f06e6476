// Records every frame of an acquisition from the callback with the recording library: one
// 16-bit TIFF per frame in <work directory>\frames and, where the DLL has HDF5 (64-bit), the same
// frames compressed with bitshuffle/LZ4 in <work directory>\hdf5\recording.h5, written by the
// library's threads while the callback only hands the frames over.
// Usage: example_record <work directory> [frames]   (the directory must exist: the log goes there)
#include "davrel/contract_c.h"
#include "detproxy/detproxy.h"
#include "detproxy/record.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kWidth = 256, kHeight = 128;

DetRecorder* g_recorder = nullptr;
DetRecorder* g_hdf5 = nullptr;  // null where the DLL has no HDF5
std::atomic<int> g_handed{0};
std::atomic<bool> g_ended{false};

// A fingerprint of a frame's pixels (FNV-1a over their bytes), printed so that the files can be
// checked against what the callback saw.
uint64_t Fingerprint(const uint16_t* pixels, size_t count)
{
    uint64_t hash = 1469598103934665603ull;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pixels);
    for (size_t i = 0; i < count * 2; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The proxy's event thread: hand the image to the recorder and return.
void DETPROXY_CDECL OnEvent(int32_t nValue1, int32_t nEventCode, int32_t nValue2, void* pEventInfo,
                            int32_t nValue3, int32_t nValue4, int32_t nDataLen, void* pEventData)
{
    if (IsDetectorImageEvent(nEventCode) && pEventData && nDataLen >= int32_t(sizeof(ImageHeader))) {
        ImageHeader h;
        std::memcpy(&h, pEventData, sizeof(h));
        const uint16_t* pixels = DetectorImage1(&h, pEventData, nDataLen);
        if (!pixels)
            return;
        const int32_t taken = DetRecordFrame(g_recorder, nValue1, uint32_t(h.nDim1),
                                             uint32_t(h.nDim2), pixels);
        if (g_hdf5)
            DetRecordFrame(g_hdf5, nValue1, uint32_t(h.nDim1), uint32_t(h.nDim2), pixels);
        if (taken == DETRECORD_OK)
            std::printf("recorded frame %d as %d: fingerprint %016llx\n", nValue1,
                        g_handed++, (unsigned long long)Fingerprint(pixels, size_t(h.nDim1) * h.nDim2));
        else
            std::printf("frame %d not recorded (%d)\n", nValue1, taken);
    } else if (nEventCode == DAVREL_EVENT_ACQUISITION_ENDED) {
        g_ended = true;
    }
}

std::string LastError()
{
    char text[512];
    DetRecordLastError(text, sizeof(text));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: example_record <work directory> [frames]\n");
        return 2;
    }
    const int32_t frames = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string folder = std::string(argv[1]) + "\\frames";

    // The recorder first: its buffers and threads are ready before the first frame.
    DetRecordOptions options;
    DetRecordDefaultOptions(&options);
    options.folder = folder.c_str();
    options.format = DETRECORD_FORMAT_TIFF;
    options.width = kWidth;
    options.height = kHeight;
    options.bufferMb = 16;
    options.overwrite = 1;
    if (DetRecordCreate(&options, &g_recorder) != DETRECORD_OK) {
        std::fprintf(stderr, "DetRecordCreate failed: %s\n", LastError().c_str());
        return 1;
    }

    // The same frames as HDF5, one chunk per frame compressed on the writer thread.
    const std::string hdf5Folder = std::string(argv[1]) + "\\hdf5";
    options.folder = hdf5Folder.c_str();
    options.format = DETRECORD_FORMAT_HDF5;
    options.compression = DETRECORD_COMPRESSION_BSLZ4;
    const int32_t hdf5 = DetRecordCreate(&options, &g_hdf5);
    if (hdf5 == DETRECORD_ERR_UNSUPPORTED) {
        std::printf("HDF5 not recorded: %s\n", LastError().c_str());
    } else if (hdf5 != DETRECORD_OK) {
        std::fprintf(stderr, "DetRecordCreate (HDF5) failed: %s\n", LastError().c_str());
        DetRecordDestroy(g_recorder);
        return 1;
    }

    IDetector* detector = CreateDetectorObj(argv[1], OnEvent, 0, 0);
    if (!detector) {
        std::fprintf(stderr, "CreateDetectorObj failed: see %s\\Proxy.Log\n", argv[1]);
        DetRecordDestroy(g_recorder);
        DetRecordDestroy(g_hdf5);
        return 1;
    }
    CmdParam start[4] = {DavrelValueParam(frames), DavrelValueParam(int32_t(kWidth)),
                         DavrelValueParam(int32_t(kHeight)), DavrelValueParam(10)};
    int32_t result = detector->Invoke(DAVREL_CMD_START_ACQUISITION, start, 4);
    for (int waited = 0; result == ERR_OK && !g_ended && waited < 30000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No callback runs once the proxy is gone: then the recorder may finish.
    DestroyDetectorObj(detector);

    DetRecordSummary summary;
    const int32_t finished = DetRecordFinish(g_recorder, &summary);
    std::printf("saved %u of %u frames into %s (not saved: %u without a free buffer, %u after a "
                "failure)%s%s\n",
                summary.saved, summary.offered, folder.c_str(), summary.noBuffer,
                summary.afterFailure, *summary.failure ? ": " : "", summary.failure);
    DetRecordDestroy(g_recorder);
    bool hdf5Saved = true;
    if (g_hdf5) {
        DetRecordSummary h5;
        hdf5Saved = DetRecordFinish(g_hdf5, &h5) == DETRECORD_OK && int(h5.saved) == frames;
        std::printf("HDF5: saved %u of %u frames into %s%s%s\n", h5.saved, h5.offered, h5.file,
                    *h5.failure ? ": " : "", h5.failure);
        DetRecordDestroy(g_hdf5);
    }
    if (result != ERR_OK) {
        std::fprintf(stderr, "the acquisition failed with result %d\n", result);
        return 1;
    }
    return finished == DETRECORD_OK && hdf5Saved && g_ended && int(summary.saved) == frames ? 0 : 1;
}
