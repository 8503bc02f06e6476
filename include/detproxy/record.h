/**
 * @file
 * Public interface of DetRecord.dll, the recording library: what turns the frames a client's
 * event callback receives into files, without holding the callback up. Include this header and
 * link your width's import library (lib/x86 or lib/x64 DetRecord.lib); with CMake,
 * `target_link_libraries(app PRIVATE DetProxy::record)`.
 *
 * Plain C functions with undecorated names, in both widths: any compiler and ABI can call them
 * (MinGW, Microsoft's, clang, ctypes). No exception leaves the library; every function that can
 * fail returns a result code (DETRECORD_OK or a DETRECORD_ERR_ code) and DetRecordLastError()
 * gives the reason in words.
 *
 * A recording: DetRecordDefaultOptions() and the fields you want, DetRecordCreate() (reserves
 * the frame buffers and starts the writer threads before the stream), DetRecordFrame() from the
 * callback for every frame (copies it into a free buffer and returns: never waits, never
 * allocates; a frame that finds no free buffer is not saved and counted), DetRecordFinish() once
 * no callback runs any more (waits for the writers, fills the summary), DetRecordDestroy().
 *
 * Threads: DetRecordFrame() is called from one thread at a time (the proxy's event thread is
 * one); the other functions from any thread, not at the same time as each other on one recorder.
 */
#ifndef DETPROXY_RECORD_H
#define DETPROXY_RECORD_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/// The calling convention of every function of the library, in both widths.
#  define DETRECORD_CDECL __cdecl
#  if defined(DETRECORD_BUILDING_DLL)
/// Marks the library's functions: exported from the DLL, imported by clients.
#    define DETRECORD_API __declspec(dllexport)
#  else
/// Marks the library's functions: exported from the DLL, imported by clients.
#    define DETRECORD_API __declspec(dllimport)
#  endif
#else
/// No calling convention of its own outside Windows.
#  define DETRECORD_CDECL
/// Nothing to mark outside Windows.
#  define DETRECORD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// @name Result codes
/// @{
#define DETRECORD_OK 0                ///< Done.
#define DETRECORD_ERR_ARGUMENT -1     ///< A null pointer or an option out of range.
#define DETRECORD_ERR_FOLDER -2       ///< The folder cannot be made or written, or holds an earlier run.
#define DETRECORD_ERR_MEMORY -3       ///< The frame buffers could not be reserved.
#define DETRECORD_ERR_UNSUPPORTED -4  ///< The format is not in this build (HDF5 in the 32-bit DLL).
#define DETRECORD_ERR_FAILED -5       ///< The files could not be made or written (see the text).
#define DETRECORD_NOT_SAVED 1         ///< DetRecordFrame(): the frame is not kept (see the summary).
#define DETRECORD_SKIPPED 2           ///< DetRecordFrame(): not one of every `every` frames.
/// @}

/// @name Formats (DetRecordOptions::format)
/// @{
#define DETRECORD_FORMAT_TIFF 0   ///< A 16-bit TIFF per frame, "frame_000000.tif", ...
#define DETRECORD_FORMAT_PNG 1    ///< A 16-bit PNG per frame, "frame_000000.png", ...
#define DETRECORD_FORMAT_STACK 2  ///< One multi-page TIFF, "stack.tif", the frames in order.
#define DETRECORD_FORMAT_HDF5 3   ///< HDF5 in the NeXus layout, "recording.h5" (64-bit DLL only).
/// @}

/// @name Compressions (DetRecordOptions::compression)
/// @{
#define DETRECORD_COMPRESSION_NONE 0     ///< Stored as they came.
#define DETRECORD_COMPRESSION_DEFLATE 1  ///< Deflate: TIFF, stack and HDF5.
#define DETRECORD_COMPRESSION_BSLZ4 2    ///< Bitshuffle/LZ4, HDF5 filter 32008: HDF5 only.
/// @}

/// How and where to record; fill it with DetRecordDefaultOptions() first.
typedef struct DetRecordOptions
{
    uint32_t size;          ///< sizeof(DetRecordOptions), set by DetRecordDefaultOptions().
    const char* folder;     ///< The folder, UTF-8; made when it does not exist.
    int32_t format;         ///< A DETRECORD_FORMAT_ value; TIFF by default.
    int32_t compression;    ///< A DETRECORD_COMPRESSION_ value; none by default.
    uint32_t width;         ///< Every frame's width in pixels (the buffers' size); required.
    uint32_t height;        ///< Every frame's height in pixels; required.
    uint32_t every;         ///< Keep every `every`-th frame handed in, the first included; 1 by default.
    uint32_t bufferMb;      ///< Memory for frames waiting for the writers, in MB; 256 by default.
    uint32_t writers;       ///< Writer threads for a file per frame (a stack or HDF5 has one); 2 by default.
    int32_t overwrite;      ///< Nonzero: files of an earlier run in the folder are removed; otherwise refused.
    uint32_t plannedFrames; ///< The frames a stack is planned for (BigTIFF beyond 4 GB); 0: unknown.
    uint32_t framesPerFile; ///< HDF5: data files of this many frames behind a master file; 0: one file.
} DetRecordOptions;

/// What a finished recording did.
typedef struct DetRecordSummary
{
    uint32_t offered;       ///< Frames handed to DetRecordFrame().
    uint32_t skipped;       ///< Of them, not one of every `every` frames.
    uint32_t saved;         ///< Frames written whole.
    uint32_t noBuffer;      ///< Not saved: no free buffer (the writers were behind) or larger than the frame size.
    uint32_t afterFailure;  ///< Not saved: writing had stopped after a failure (the failed frame included).
    double writtenPerSecond;  ///< Frames written per second, from the first frame handed in to the last written.
    const char* failure;    ///< Why writing stopped, UTF-8; empty when it did not. Valid until DetRecordDestroy().
    const char* file;       ///< The run's single file (stack, HDF5 or its master), UTF-8; empty for a file per frame.
} DetRecordSummary;

/// A recording, made by DetRecordCreate() and ended by DetRecordDestroy().
typedef struct DetRecorder DetRecorder;

/**
 * Fills @p options with the defaults (TIFF, no compression, every frame, 256 MB, 2 writers) and
 * its size; folder, width and height are left for the caller.
 * @param options the options to fill; nothing happens when null.
 */
DETRECORD_API void DETRECORD_CDECL DetRecordDefaultOptions(DetRecordOptions* options);

/**
 * Makes the folder, reserves the frame buffers, makes the run's file (stack, HDF5) and starts the
 * writer threads. Call it before the stream starts.
 * @param options how and where to record (see DetRecordOptions).
 * @param recorder receives the recording, or null on failure.
 * @return DETRECORD_OK, or a DETRECORD_ERR_ code with DetRecordLastError() saying why.
 */
DETRECORD_API int32_t DETRECORD_CDECL DetRecordCreate(const DetRecordOptions* options,
                                                      DetRecorder** recorder);

/**
 * Hands one frame to the recording: copies it into a free buffer for the writers and returns at
 * once. Never waits, never allocates: call it from the event callback with the image's pixels.
 * @param recorder the recording.
 * @param frame the frame's number, kept beside it (HDF5) and in the summary's order.
 * @param width the image's width in pixels.
 * @param height the image's height in pixels (width x height at most the options' frame size).
 * @param pixels width x height 16-bit pixels, row by row; read only during the call.
 * @return DETRECORD_OK when it is taken, DETRECORD_SKIPPED when it is not one of every `every`,
 *         DETRECORD_NOT_SAVED when no buffer was free, it is too large or writing has stopped,
 *         DETRECORD_ERR_ARGUMENT for a null recorder or pixels.
 */
DETRECORD_API int32_t DETRECORD_CDECL DetRecordFrame(DetRecorder* recorder, int32_t frame,
                                                     uint32_t width, uint32_t height,
                                                     const uint16_t* pixels);

/**
 * Ends the recording once no callback hands frames any more: waits for the writers to write
 * what is left, closes the files and fills @p summary. A second call fills it again.
 * @param recorder the recording.
 * @param summary receives what was saved and what was not; may be null.
 * @return DETRECORD_OK when every frame taken was written, DETRECORD_ERR_FAILED when writing
 *         stopped (the summary's failure and DetRecordLastError() say why; the frames before stay
 *         readable), DETRECORD_ERR_ARGUMENT for a null recorder.
 */
DETRECORD_API int32_t DETRECORD_CDECL DetRecordFinish(DetRecorder* recorder,
                                                      DetRecordSummary* summary);

/**
 * Finishes the recording if that was not done, and frees it. Null is ignored.
 * @param recorder the recording; not to be used afterwards.
 */
DETRECORD_API void DETRECORD_CDECL DetRecordDestroy(DetRecorder* recorder);

/**
 * The reason the last failed call on this thread failed, UTF-8, copied into @p text with its
 * terminating zero (cut to fit).
 * @param text receives the reason; may be null to ask for the length.
 * @param size the bytes @p text holds.
 * @return the reason's length in bytes without the terminating zero; 0 when no call failed.
 */
DETRECORD_API size_t DETRECORD_CDECL DetRecordLastError(char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
