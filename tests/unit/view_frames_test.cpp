// The live view's frame path without a browser: the latest-wins hand-over from the callback to
// the server thread, and the frame message's histogram, window and 8-bit rendering.
#include "access.h"
#include "frame_message.h"
#include "latest_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace detctl::view;

namespace {

std::vector<uint16_t> Filled(size_t count, uint16_t value)
{
    return std::vector<uint16_t>(count, value);
}

Frame Ramp(uint32_t width, uint32_t height, uint16_t from, uint16_t step)
{
    Frame f{1, width, height, {}};
    for (uint32_t i = 0; i < width * height; ++i)
        f.pixels.push_back(uint16_t(from + i * step));
    return f;
}

}  // namespace

TEST(LatestFrame, TheReaderGetsTheNewestFrameOnceAndKeepsItUntilItTakesAnother)
{
    LatestFrame frames(16);
    EXPECT_EQ(frames.TakeFresh(), nullptr);
    const auto a = Filled(16, 7), b = Filled(12, 9);
    ASSERT_TRUE(frames.Offer(1, 4, 4, a.data()));
    ASSERT_TRUE(frames.Offer(2, 4, 3, b.data()));  // the first one is never seen
    const Frame* taken = frames.TakeFresh();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->number, 2u);
    EXPECT_EQ(taken->width, 4u);
    EXPECT_EQ(taken->height, 3u);
    EXPECT_EQ(taken->pixels[11], 9);
    EXPECT_EQ(frames.TakeFresh(), nullptr);  // nothing new
    // Two more offers fill the writer's slots but not the reader's.
    ASSERT_TRUE(frames.Offer(3, 4, 4, a.data()));
    ASSERT_TRUE(frames.Offer(4, 4, 4, a.data()));
    EXPECT_EQ(taken->number, 2u);
    EXPECT_EQ(taken->pixels[0], 9);
    EXPECT_EQ(frames.TakeFresh()->number, 4u);
}

TEST(LatestFrame, FramesLargerThanTheSlotsAreRefused)
{
    LatestFrame frames(12);
    const auto pixels = Filled(13, 1);
    EXPECT_FALSE(frames.Offer(1, 13, 1, pixels.data()));
    EXPECT_FALSE(frames.Offer(1, 0, 5, pixels.data()));
    EXPECT_FALSE(frames.Offer(1, 65536, 65536, pixels.data()));  // the product wraps in 32 bits
    EXPECT_EQ(frames.TakeFresh(), nullptr);
    EXPECT_TRUE(frames.Offer(1, 3, 4, pixels.data()));
}

// A writer and a reader at full speed: every frame taken is whole (all its pixels its own
// number) and newer than the one before.
TEST(LatestFrame, AReaderRacingTheWriterSeesOnlyWholeFramesInOrder)
{
    constexpr size_t kPixels = 4096;
    constexpr uint32_t kFrames = 20000;
    LatestFrame frames(kPixels);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint16_t> pixels(kPixels);
        for (uint32_t n = 1; n <= kFrames; ++n) {
            std::fill(pixels.begin(), pixels.end(), uint16_t(n));
            frames.Offer(n, 64, 64, pixels.data());
        }
        done = true;
    });
    uint32_t last = 0, taken = 0, torn = 0;
    bool ordered = true;
    for (;;) {
        const bool finished = done.load();
        if (const Frame* f = frames.TakeFresh()) {
            ++taken;
            ordered &= f->number > last;
            last = f->number;
            for (size_t i = 0; i < kPixels; ++i)
                torn += f->pixels[i] != uint16_t(f->number);
        } else if (finished) {
            break;
        }
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(last, kFrames);  // the newest is never lost
    EXPECT_GT(taken, 0u);
}

TEST(FrameMessage, HistogramCountsEveryPixelWithTheExtremes)
{
    const Frame f = Ramp(256, 4, 100, 60);  // 100 .. 100 + 1023 * 60
    const Histogram h = HistogramOf(f);
    uint64_t sum = 0;
    for (uint32_t n : h.bins)
        sum += n;
    EXPECT_EQ(sum, 1024u);
    EXPECT_EQ(h.darkest, 100);
    EXPECT_EQ(h.brightest, 100 + 1023 * 60);
    EXPECT_EQ(h.bins[0], 0u);  // bins of 64 values: 100 is in the second
    EXPECT_EQ(h.bins[1], 1u);
}

struct WindowCase
{
    const char* name;
    std::vector<uint16_t> pixels;
    uint16_t low, high;
};

TEST(FrameMessage, TheAutomaticWindowClipsHalfAPercentAtEachEnd)
{
    std::vector<uint16_t> outliers(1000, 30000);
    outliers[0] = 0;       // one dead pixel
    outliers[1] = 65535;   // one hot pixel
    for (size_t i = 2; i < 1000; ++i)
        outliers[i] = uint16_t(20000 + (i % 2) * 20000);
    const WindowCase cases[] = {
        // Outliers below 0.5 % do not stretch the window (found to the histogram's 64 values).
        {"a dead and a hot pixel", outliers, 19968, 40063},
        // A flat frame gets a window at its own value, not the whole range.
        {"a flat frame", std::vector<uint16_t>(100, 5000), 5000, 5001},
        {"a black frame", std::vector<uint16_t>(100, 0), 0, 1},
        {"a white frame", std::vector<uint16_t>(100, 65535), 65534, 65535},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f{1, uint32_t(c.pixels.size()), 1, c.pixels};
        const Window w = AutomaticWindow(HistogramOf(f), c.pixels.size());
        EXPECT_EQ(w.low, c.low);
        EXPECT_EQ(w.high, c.high);
    }
}

TEST(FrameMessage, TheMessageCarriesTheHeaderAndThePixelsInEitherFormat)
{
    const Frame f{42, 3, 2, {0, 1000, 1500, 2000, 3000, 65535}};
    const Histogram h = HistogramOf(f);
    StreamFigures figures;
    figures.received = 50;
    figures.notPosted = 2;
    figures.rate = 19.5f;
    figures.streaming = true;
    const Window window{1000, 2000};

    const std::vector<uint8_t> gray8 = EncodeFrame(f, h, PixelFormat::kGray8, window, figures);
    ASSERT_EQ(gray8.size(), kFrameHeaderBytes + 6);
    auto u32 = [&](const std::vector<uint8_t>& m, size_t at) {
        uint32_t v;
        std::memcpy(&v, m.data() + at, 4);
        return v;
    };
    auto u16 = [&](const std::vector<uint8_t>& m, size_t at) {
        uint16_t v;
        std::memcpy(&v, m.data() + at, 2);
        return v;
    };
    EXPECT_EQ(u32(gray8, 0), kFrameMagic);
    EXPECT_EQ(u16(gray8, 4), kFrameHeaderBytes);
    EXPECT_EQ(u16(gray8, 6), 1);
    EXPECT_EQ(u32(gray8, 8), 42u);
    EXPECT_EQ(u32(gray8, 12), 3u);
    EXPECT_EQ(u32(gray8, 16), 2u);
    EXPECT_EQ(u16(gray8, 20), 1000);
    EXPECT_EQ(u16(gray8, 22), 2000);
    EXPECT_EQ(u16(gray8, 24), 0);
    EXPECT_EQ(u16(gray8, 26), 65535);
    EXPECT_EQ(u32(gray8, 28), 50u);
    EXPECT_EQ(u32(gray8, 32), 2u);
    float rate;
    std::memcpy(&rate, gray8.data() + 40, 4);
    EXPECT_EQ(rate, 19.5f);
    EXPECT_EQ(u32(gray8, 52), kHistogramBins);
    EXPECT_EQ(u32(gray8, 56), 1u);
    EXPECT_EQ(u32(gray8, 64), 1u);  // bin 0 holds the one black pixel
    // Black up to the window's low end, white from its high end, the ramp between.
    const uint8_t* p8 = gray8.data() + kFrameHeaderBytes;
    EXPECT_EQ(std::vector<uint8_t>(p8, p8 + 6), (std::vector<uint8_t>{0, 0, 127, 255, 255, 255}));

    const std::vector<uint8_t> gray16 = EncodeFrame(f, h, PixelFormat::kGray16, window, figures);
    ASSERT_EQ(gray16.size(), kFrameHeaderBytes + 12);
    EXPECT_EQ(u16(gray16, 6), 2);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(u16(gray16, kFrameHeaderBytes + 2 * i), f.pixels[i]);
}

TEST(FrameMessage, TheHeadAndTheSharedBodyMakeTheWholeMessage)
{
    const Frame f{7, 3, 2, {0, 1000, 1500, 2000, 3000, 65535}};
    const Histogram h = HistogramOf(f);
    StreamFigures figures;
    figures.skipped = 3;
    for (const PixelFormat format : {PixelFormat::kGray8, PixelFormat::kGray16}) {
        SCOPED_TRACE(int(format));
        const auto head = EncodeFrameHead(f, h, format, {1000, 2000}, figures);
        std::vector<uint8_t> joined(head.begin(), head.end());
        const auto body = EncodeFrameBody(f, h, format, {1000, 2000});
        joined.insert(joined.end(), body.begin(), body.end());
        EXPECT_EQ(joined, EncodeFrame(f, h, format, {1000, 2000}, figures));
    }
}

// Each page of a rendering gets the one buffer; what differs is encoded apart, and a new frame,
// or pages that change their window over and over, never pile up bodies.
TEST(SharedBodies, OneBufferPerRenderingOfAFrameWhateverThePagesAsk)
{
    const Frame f{7, 4, 1, {0, 100, 200, 65535}};
    const Histogram h = HistogramOf(f);
    SharedBodies bodies;
    const auto a8 = bodies.Get(f, 1, h, PixelFormat::kGray8, {0, 200});
    EXPECT_EQ(bodies.Get(f, 1, h, PixelFormat::kGray8, {0, 200}).get(), a8.get());
    const auto b8 = bodies.Get(f, 1, h, PixelFormat::kGray8, {0, 100});
    EXPECT_NE(b8.get(), a8.get());
    EXPECT_NE(*b8, *a8);  // another window, other pixels
    const auto a16 = bodies.Get(f, 1, h, PixelFormat::kGray16, {0, 200});
    EXPECT_EQ(bodies.Get(f, 1, h, PixelFormat::kGray16, {5, 9}).get(), a16.get());
    EXPECT_EQ(bodies.Held(), 3u);

    const std::weak_ptr<const std::vector<uint8_t>> old = b8;
    const auto next = bodies.Get(f, 2, h, PixelFormat::kGray8, {0, 200});
    EXPECT_NE(next.get(), a8.get());
    EXPECT_EQ(bodies.Held(), 1u);
    EXPECT_FALSE(old.expired());  // still held by the page that sends it

    std::vector<SharedBodies::Body> sending;  // pages in the middle of a write
    for (uint16_t high = 1; high < 100; ++high) {
        auto body = bodies.Get(f, 3, h, PixelFormat::kGray8, {0, high});
        if (high <= 4)
            sending.push_back(body);
        EXPECT_LE(bodies.Held(), SharedBodies::kMaxHeld);
    }
    for (uint16_t high = 1; high <= 4; ++high)
        EXPECT_EQ(bodies.Get(f, 3, h, PixelFormat::kGray8, {0, high}).get(),
                  sending[high - 1].get());
}

TEST(ViewBinning, TheFactorLeavesAtLeastTheDrawnSizeWithinItsBounds)
{
    struct Case
    {
        uint32_t width, height, drawnWidth, drawnHeight, factor;
    } cases[] = {
        {2048, 1024, 512, 256, 4},    // exactly a quarter
        {2048, 1024, 512, 512, 2},    // the tighter side decides
        {2048, 1024, 3000, 3000, 1},  // larger than the frame: none
        {2048, 1024, 0, 0, 1},        // no size asked: none
        {65535, 65535, 1, 1, 16},     // at most 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drawnWidth << "x" << c.drawnHeight);
        EXPECT_EQ(BinningFor(c.width, c.height, c.drawnWidth, c.drawnHeight), c.factor);
    }
}

TEST(ViewBinning, EachPixelIsTheMeanOfItsBlockTheEdgesOfWhatIsLeft)
{
    // 5 x 3 in blocks of 2: two whole blocks and a column of one at the right, a row of one at
    // the bottom. The largest values show that the sums do not overflow 16 bits.
    const Frame f{9, 5, 3, {65535, 65535, 10, 20, 7,
                            65535, 65533, 30, 41, 8,
                            1, 2, 3, 4, 5}};
    Frame out;
    out.pixels.assign(100, 0);  // another frame's pixels, reused
    Bin(f, 2, out);
    EXPECT_EQ(out.number, 9u);
    ASSERT_EQ(out.width, 3u);
    ASSERT_EQ(out.height, 2u);
    const std::vector<uint16_t> want{65534, 25, 7, 1, 3, 5};  // (65535*3+65533)/4 rounds down
    EXPECT_EQ(out.pixels, want);
    Bin(f, 1, out);
    EXPECT_EQ(out.pixels, f.pixels);
}

TEST(ViewAccess, TheTokenIsFoundInTheTargetOrTheCookieAndMatchedWhole)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case
    {
        const char* name;
        std::string given;
        bool same;
    } cases[] = {
        {"the token", token, true},
        {"nothing", "", false},
        {"one digit off at the end", token.substr(0, 31) + "0", false},
        {"a prefix", token.substr(0, 16), false},
        {"the token and more", token + "0", false},
        {"another case", "0123456789ABCDEF0123456789ABCDEF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameToken(c.given, token), c.same);
    }
    EXPECT_FALSE(SameToken("", ""));  // a server without a token lets nobody in

    struct Lookup
    {
        std::string text;
        std::string value;
    };
    for (const Lookup& q : std::vector<Lookup>{{"/?token=abc", "abc"},
                                               {"/attributes?x=1&token=abc&y=2", "abc"},
                                               {"/?token=abc#top", "abc"},
                                               {"/?mytoken=abc", ""},
                                               {"/token=abc", ""},
                                               {"/?token", ""}}) {
        SCOPED_TRACE(q.text);
        EXPECT_EQ(QueryParameter(q.text, "token"), q.value);
    }
    for (const Lookup& c : std::vector<Lookup>{{"detctl-view-80=abc", "abc"},
                                               {"a=1; detctl-view-80=abc; b=2", "abc"},
                                               {"detctl-view-8080=abc", ""},
                                               {"xdetctl-view-80=abc", ""},
                                               {"", ""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CookieValue(c.text, "detctl-view-80"), c.value);
    }
}
