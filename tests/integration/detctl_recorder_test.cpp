// The recorder's parts on their own: the pool's slots as the budget gives them, a pool that runs
// dry and fills again, frames that do not fit a slot, a failed frame that leaves no gap, and a
// stack planned past 4 GB written as a BigTIFF whose page count is made right at the end.
#include "frame_pool.h"
#include "recorder.h"
#include "tiff_stack.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct SlotsCase
{
    size_t pixels;
    uint64_t budget;
    size_t slots;
};

TEST(FramePool, HasTheSlotsItsBudgetHolds)
{
    const SlotsCase cases[] = {
        {2048 * 1024, 256ull << 20, 64},     // the default budget, full frames
        {2048 * 1024, (4ull << 20) - 1, 0},  // a byte short of one frame
        {2048 * 1024, 4ull << 20, 1},
        {16, 1ull << 40, detctl::FramePool::kMaxSlots},
        {1, 1001, 500},                      // whole slots only
    };
    for (const SlotsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " pixels, " << c.budget << " bytes");
        EXPECT_EQ(detctl::FramePool::SlotsFor(c.pixels, c.budget), c.slots);
    }
}

TEST(FramePool, RunsDryAndHandsSlotsOnInTheirOrder)
{
    detctl::FramePool pool(64, 3 * 64 * 2);
    ASSERT_EQ(pool.Slots(), 3u);
    detctl::FrameSlot* taken[3];
    for (auto& slot : taken) {
        slot = pool.Take();
        ASSERT_NE(slot, nullptr);
    }
    EXPECT_EQ(pool.Take(), nullptr);  // dry: the caller is told at once
    EXPECT_EQ(pool.Next(), nullptr);
    pool.Hand(taken[1]);
    pool.Hand(taken[0]);
    EXPECT_EQ(pool.Next(), taken[1]);
    EXPECT_EQ(pool.Next(), taken[0]);
    EXPECT_EQ(pool.Next(), nullptr);
    pool.Give(taken[0]);
    EXPECT_EQ(pool.Take(), taken[0]);
    EXPECT_EQ(pool.Take(), nullptr);
}

std::filesystem::path Scratch(const std::string& name)
{
    const std::filesystem::path dir = testing_support::FreshWorkDirForTest(name);
    return dir;
}

TEST(Recorder, RefusesFramesLargerThanASlotOrWithNoSlotFree)
{
    const std::filesystem::path dir = Scratch("recorder");
    detctl::FramePool pool(8 * 4, 2 * 8 * 4 * 2);
    detctl::RecordSettings settings;
    settings.dir = dir;
    settings.writers = 1;
    std::vector<uint16_t> pixels(8 * 5, 7);
    detctl::Recorder recorder(pool, settings);
    EXPECT_FALSE(recorder.Offer(0, 8, 5, pixels.data()));  // 40 pixels, slots of 32
    EXPECT_TRUE(recorder.Offer(1, 8, 4, pixels.data()));
    EXPECT_TRUE(recorder.Offer(2, 4, 8, pixels.data()));
    recorder.Finish();
    ASSERT_EQ(recorder.Saved().size(), 2u);
    EXPECT_EQ(recorder.Saved()[0].frame, 1);
    EXPECT_EQ(recorder.Saved()[1].frame, 2);
    EXPECT_EQ(recorder.NoSlot(), 1u);
    EXPECT_TRUE(recorder.Failure().empty());
    // Named by the recorder's sequence of the frames it kept, not by the service's numbers.
    EXPECT_EQ(recorder.Saved()[0].file, dir / "frame_000000.tif");
    EXPECT_EQ(recorder.Saved()[1].file, dir / "frame_000001.tif");
    EXPECT_TRUE(std::filesystem::exists(dir / "frame_000000.tif"));
    EXPECT_TRUE(std::filesystem::exists(dir / "frame_000001.tif"));
}

// A file per frame, written side by side: the frame of one sequence fails late, after the
// other writers have finished the frames behind it.
class SlowFailureWriter : public detctl::FrameWriter
{
public:
    SlowFailureWriter(std::filesystem::path dir, uint32_t failing) : m_dir(dir), m_failing(failing)
    {
    }
    bool Concurrent() const override { return true; }
    std::filesystem::path Write(uint32_t sequence, const detctl::FrameSlot&) override
    {
        if (sequence == m_failing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            throw std::runtime_error("the disk is full");
        }
        const std::filesystem::path file = m_dir / ("frame_" + std::to_string(sequence));
        std::ofstream{file} << sequence;
        ++m_written;
        return file;
    }
    void Close() override {}
    std::atomic<int> m_written{0};

private:
    std::filesystem::path m_dir;
    uint32_t m_failing;
};

TEST(Recorder, KeepsNoFrameAfterTheOneThatFailedEvenWhenAnotherWriterFinishedIt)
{
    const std::filesystem::path dir = Scratch("recorder-failure");
    detctl::FramePool pool(16, 16 * 16 * 2);
    detctl::RecordSettings settings;
    settings.dir = dir;
    settings.writers = 3;
    auto writer = std::make_unique<SlowFailureWriter>(dir, 3);
    SlowFailureWriter& counts = *writer;
    detctl::Recorder recorder(pool, settings, std::move(writer));
    std::vector<uint16_t> pixels(16, 1);
    for (int32_t frame = 0; frame < 12; ++frame)
        ASSERT_TRUE(recorder.Offer(frame, 4, 4, pixels.data()));
    recorder.Finish();
    // The frames behind the slow one were written while it was under way, then removed.
    EXPECT_GT(counts.m_written.load(), 3);
    ASSERT_EQ(recorder.Saved().size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(recorder.Saved()[i].sequence, i);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"frame_0", "frame_1", "frame_2"}));
    EXPECT_EQ(recorder.AfterFailure(), 12u - 3u);
    EXPECT_EQ(recorder.Failure(), "the disk is full");
}

TEST(TiffStack, PlansPastFourGigabytesGiveABigTiff)
{
    const uint64_t frame = 2048 * 1024 * 2;
    EXPECT_FALSE(detctl::TiffStack::NeedsBigTiff(1000, frame));   // 4.19 GB less its room
    EXPECT_TRUE(detctl::TiffStack::NeedsBigTiff(1100, frame));
    EXPECT_FALSE(detctl::TiffStack::NeedsBigTiff(1, 1ull << 31));

    // Planned past 4 GB, two pages written: the file is a BigTIFF with two readable pages.
    const std::filesystem::path file = Scratch("stack") / "big.tif";
    {
        detctl::TiffStack stack(file, 1100, frame, false);
        EXPECT_TRUE(stack.Big());
        std::vector<uint16_t> pixels(16 * 8);
        for (int page = 0; page < 2; ++page) {
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = uint16_t(page * 1000 + i);
            stack.Add({16, 8, pixels.data(), "", "frame " + std::to_string(page), ""});
        }
        stack.Close();
    }
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(head[2], 43) << "the BigTIFF version number";
    TIFF* tiff = TIFFOpenW(file.wstring().c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tiff), 2);
    char* description = nullptr;
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    EXPECT_EQ(std::string(description), detctl::TiffStack::ImageJDescription(2));
    ASSERT_EQ(TIFFSetDirectory(tiff, 1), 1);
    std::vector<uint16_t> row(16);
    ASSERT_EQ(TIFFReadScanline(tiff, row.data(), 7, 0), 1);
    EXPECT_EQ(row[15], uint16_t(1000 + 7 * 16 + 15));
    TIFFClose(tiff);
}

TEST(TiffStack, IsAWholeStackWithItsCountAfterEveryPage)
{
    // Read while the stack is still open, as after a run that ended at once: each page added is
    // in the file and in the first page's count, without a close.
    const std::filesystem::path file = Scratch("stack-open") / "open.tif";
    detctl::TiffStack stack(file, 500, 16 * 8 * 2, false);
    std::vector<uint16_t> pixels(16 * 8, 9);
    for (uint32_t pages = 1; pages <= 3; ++pages) {
        SCOPED_TRACE(pages);
        stack.Add({16, 8, pixels.data(), "", "frame " + std::to_string(pages), ""});
        TIFF* tiff = TIFFOpenW(file.wstring().c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(tiff), pages);
        char* description = nullptr;
        ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
        EXPECT_EQ(std::string(description), detctl::TiffStack::ImageJDescription(pages));
        TIFFClose(tiff);
    }
    EXPECT_EQ(detctl::TiffStack::ImageJDescription(7).size(),
              detctl::TiffStack::ImageJDescription(4000000000u).size());
    EXPECT_NE(detctl::TiffStack::ImageJDescription(12).find("\nimages=0000000012\n"),
              std::string::npos);
    stack.Close();
}

}  // namespace
