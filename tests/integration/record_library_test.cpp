// DetRecord.dll through its public header alone, as an application calls it: the options it
// refuses, each with a result code and a reason; a run that keeps every other frame, counts the
// frames it could not take and writes the pixels it was handed; a folder that vanishes under the
// writers, reported as a failure and not as success.
#include "detproxy/record.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string LastError()
{
    std::string text(DetRecordLastError(nullptr, 0), '\0');
    DetRecordLastError(text.data(), text.size() + 1);
    return text;
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct RefusedCase
{
    const char* what;
    void (*change)(DetRecordOptions&);
    int32_t result;
    const char* reason;  // a part of the text DetRecordLastError gives
};

TEST(RecordLibrary, RefusesOptionsItCannotRecordWithAReason)
{
    const std::filesystem::path dir = testing_support::FreshWorkDirForTest("record-refused");
    std::ofstream(dir / "frame_000000.tif") << "an earlier run";
    std::ofstream(dir / "a file") << "not a folder";
    static std::string earlier, file, fresh;
    earlier = Utf8(dir);
    file = Utf8(dir / "a file");
    fresh = Utf8(dir / "fresh");
    const RefusedCase cases[] = {
        {"options not from DetRecordDefaultOptions", [](DetRecordOptions& o) { o.size = 0; },
         DETRECORD_ERR_ARGUMENT, "DetRecordDefaultOptions"},
        {"no folder", [](DetRecordOptions& o) { o.folder = nullptr; }, DETRECORD_ERR_ARGUMENT,
         "folder"},
        {"no frame size", [](DetRecordOptions& o) { o.height = 0; }, DETRECORD_ERR_ARGUMENT,
         "height"},
        {"an unknown format", [](DetRecordOptions& o) { o.format = 9; }, DETRECORD_ERR_ARGUMENT,
         "format 9"},
        {"bitshuffle/LZ4 TIFF files", [](DetRecordOptions& o) { o.compression = DETRECORD_COMPRESSION_BSLZ4; },
         DETRECORD_ERR_ARGUMENT, "HDF5"},
        {"every 0", [](DetRecordOptions& o) { o.every = 0; }, DETRECORD_ERR_ARGUMENT, "every"},
        {"a buffer smaller than a frame",
         [](DetRecordOptions& o) { o.width = 2048, o.height = 1024, o.bufferMb = 1; },
         DETRECORD_ERR_ARGUMENT, "holds no frame"},
        {"a folder holding an earlier run", [](DetRecordOptions& o) { o.folder = earlier.c_str(); },
         DETRECORD_ERR_FOLDER, "frame_000000.tif"},
        {"a file for a folder", [](DetRecordOptions& o) { o.folder = file.c_str(); },
         DETRECORD_ERR_FOLDER, "cannot make the folder"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        DetRecordOptions o;
        DetRecordDefaultOptions(&o);
        o.folder = fresh.c_str();
        o.width = 16;
        o.height = 8;
        c.change(o);
        DetRecorder* recorder = reinterpret_cast<DetRecorder*>(&o);
        EXPECT_EQ(DetRecordCreate(&o, &recorder), c.result);
        EXPECT_EQ(recorder, nullptr);
        EXPECT_NE(LastError().find(c.reason), std::string::npos) << LastError();
    }
    DetRecorder* recorder = nullptr;
    EXPECT_EQ(DetRecordCreate(nullptr, &recorder), DETRECORD_ERR_ARGUMENT);
    EXPECT_EQ(DetRecordFrame(nullptr, 0, 1, 1, nullptr), DETRECORD_ERR_ARGUMENT);
    EXPECT_EQ(DetRecordFinish(nullptr, nullptr), DETRECORD_ERR_ARGUMENT);
    DetRecordDestroy(nullptr);

    // HDF5: the 64-bit DLL records it, the 32-bit one says it cannot.
    DetRecordOptions o;
    DetRecordDefaultOptions(&o);
    o.folder = fresh.c_str();
    o.width = 16;
    o.height = 8;
    o.format = DETRECORD_FORMAT_HDF5;
    o.compression = DETRECORD_COMPRESSION_BSLZ4;
    const int32_t result = DetRecordCreate(&o, &recorder);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(result, DETRECORD_ERR_UNSUPPORTED);
        EXPECT_NE(LastError().find("64-bit DetRecord.dll"), std::string::npos) << LastError();
    } else {
        ASSERT_EQ(result, DETRECORD_OK) << LastError();
        DetRecordSummary summary;
        EXPECT_EQ(DetRecordFinish(recorder, &summary), DETRECORD_OK) << LastError();
        EXPECT_EQ(std::filesystem::path(summary.file).filename().string(), "recording.h5");
        DetRecordDestroy(recorder);
    }
}

std::vector<uint16_t> NumberedFrame(int32_t frame, size_t pixels)
{
    std::vector<uint16_t> values(pixels);
    for (size_t i = 0; i < pixels; ++i)
        values[i] = uint16_t(frame * 1000 + i);
    return values;
}

TEST(RecordLibrary, KeepsEveryKthFrameWithItsPixelsAndCountsWhatItCouldNotTake)
{
    const std::filesystem::path dir = testing_support::FreshWorkDirForTest("record-every");
    const std::string folder = Utf8(dir);
    std::ofstream(dir / "frame_000009.tif") << "an earlier run, replaced";
    DetRecordOptions o;
    DetRecordDefaultOptions(&o);
    o.folder = folder.c_str();
    o.width = 16;
    o.height = 8;
    o.every = 2;
    o.overwrite = 1;
    DetRecorder* recorder = nullptr;
    ASSERT_EQ(DetRecordCreate(&o, &recorder), DETRECORD_OK) << LastError();
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_000009.tif"));

    const std::vector<int32_t> expected = {DETRECORD_OK, DETRECORD_SKIPPED, DETRECORD_OK,
                                           DETRECORD_SKIPPED, DETRECORD_OK, DETRECORD_SKIPPED,
                                           DETRECORD_OK, DETRECORD_SKIPPED};
    for (int32_t frame = 0; frame < int32_t(expected.size()); ++frame)
        EXPECT_EQ(DetRecordFrame(recorder, frame, 16, 8, NumberedFrame(frame, 128).data()),
                  expected[size_t(frame)]) << "frame " << frame;
    // Larger than the frame size: not taken, and counted.
    const std::vector<uint16_t> large(17 * 8);
    EXPECT_EQ(DetRecordFrame(recorder, 8, 17, 8, large.data()), DETRECORD_NOT_SAVED);

    DetRecordSummary summary;
    ASSERT_EQ(DetRecordFinish(recorder, &summary), DETRECORD_OK) << LastError();
    EXPECT_EQ(summary.offered, 9u);
    EXPECT_EQ(summary.skipped, 4u);
    EXPECT_EQ(summary.saved, 4u);
    EXPECT_EQ(summary.noBuffer, 1u);
    EXPECT_EQ(summary.afterFailure, 0u);
    EXPECT_STREQ(summary.failure, "");
    EXPECT_EQ(DetRecordFrame(recorder, 9, 16, 8, large.data()), DETRECORD_NOT_SAVED)
        << "a finished recording takes nothing";
    DetRecordDestroy(recorder);

    // frame_000000.tif .. frame_000003.tif: frames 0, 2, 4, 6, pixel for pixel.
    for (int32_t kept = 0; kept < 4; ++kept) {
        SCOPED_TRACE(kept);
        char name[32];
        std::snprintf(name, sizeof(name), "frame_%06d.tif", kept);
        TIFF* tiff = TIFFOpenW((dir / name).wstring().c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        const std::vector<uint16_t> values = NumberedFrame(kept * 2, 128);
        std::vector<uint16_t> row(16);
        for (uint32_t y = 0; y < 8; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
            EXPECT_TRUE(std::equal(row.begin(), row.end(), values.begin() + y * 16)) << "row " << y;
        }
        TIFFClose(tiff);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_000004.tif"));
}

TEST(RecordLibrary, ReportsAFolderGoneUnderTheWritersAsAFailure)
{
    const std::filesystem::path dir = std::filesystem::path(testing_support::FreshWorkDirForTest("record-gone")) / "frames";
    const std::string folder = Utf8(dir);
    DetRecordOptions o;
    DetRecordDefaultOptions(&o);
    o.folder = folder.c_str();
    o.width = 16;
    o.height = 8;
    o.writers = 1;
    DetRecorder* recorder = nullptr;
    ASSERT_EQ(DetRecordCreate(&o, &recorder), DETRECORD_OK) << LastError();
    std::filesystem::remove_all(dir);
    for (int32_t frame = 0; frame < 3; ++frame)
        DetRecordFrame(recorder, frame, 16, 8, NumberedFrame(frame, 128).data());
    DetRecordSummary summary;
    EXPECT_EQ(DetRecordFinish(recorder, &summary), DETRECORD_ERR_FAILED);
    EXPECT_EQ(summary.saved, 0u);
    EXPECT_EQ(summary.afterFailure + summary.noBuffer, 3u);
    EXPECT_STRNE(summary.failure, "");
    EXPECT_EQ(LastError(), summary.failure);
    DetRecordDestroy(recorder);
}

}  // namespace
