/* A recording client compiled for the Microsoft ABI without any C runtime: DetRecord.dll's
 * header and import library alone. Records five frames of known pixels as TIFF files into
 * "frames" in the current folder, and one that is too large; the run script reads the files
 * back. Exit 0 only when the results and the summary are what the calls did. */
#include "detproxy/record.h"

#if defined(_M_IX86)
#  define WINAPI __stdcall
#else
#  define WINAPI
#endif

__declspec(dllimport) void WINAPI ExitProcess(uint32_t code);

void* memset(void* p, int value, size_t n)
{
    for (unsigned char* b = p; n--;)
        *b++ = (unsigned char)value;
    return p;
}

void* memcpy(void* to, const void* from, size_t n)
{
    unsigned char* t = to;
    for (const unsigned char* f = from; n--;)
        *t++ = *f++;
    return to;
}

enum { kWidth = 32, kHeight = 16, kFrames = 5 };
static uint16_t g_pixels[(kWidth + 1) * kHeight];

void ClientMain(void)
{
    DetRecordOptions options;
    DetRecordDefaultOptions(&options);
    options.folder = "frames";
    options.width = kWidth;
    options.height = kHeight;
    options.bufferMb = 1;
    options.overwrite = 1;
    DetRecorder* recorder = 0;
    if (DetRecordCreate(&options, &recorder) != DETRECORD_OK || !recorder)
        ExitProcess(10);
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        for (uint32_t i = 0; i < kWidth * kHeight; ++i)
            g_pixels[i] = (uint16_t)(frame * 1000 + i);
        if (DetRecordFrame(recorder, frame, kWidth, kHeight, g_pixels) != DETRECORD_OK)
            ExitProcess(11);
    }
    if (DetRecordFrame(recorder, kFrames, kWidth + 1, kHeight, g_pixels) != DETRECORD_NOT_SAVED)
        ExitProcess(12);
    DetRecordSummary summary;
    if (DetRecordFinish(recorder, &summary) != DETRECORD_OK)
        ExitProcess(13);
    if (summary.offered != kFrames + 1 || summary.saved != kFrames || summary.noBuffer != 1 ||
        summary.afterFailure != 0 || summary.failure[0] != 0)
        ExitProcess(14);
    DetRecordDestroy(recorder);
    /* A refused create: a code and a reason. */
    options.format = 99;
    char text[128];
    if (DetRecordCreate(&options, &recorder) != DETRECORD_ERR_ARGUMENT || recorder ||
        DetRecordLastError(text, sizeof(text)) == 0 || text[0] == 0)
        ExitProcess(15);
    ExitProcess(0);
}
