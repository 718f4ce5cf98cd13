/*
 * Draws lines with CTLineDraw into 48-pixel square bitmaps and checks the pixels. One test checks
 * where a "T" lands under flipped and unflipped coordinates. Another checks how the foreground
 * colour combines with the context's alpha. A third checks that eight threads drawing with one
 * shared font produce identical images and widths.
 */
#include "PinnedFonts.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace CoreTextTests;

// Side of the square bitmaps in pixels; each pixel takes four bytes.
constexpr size_t kSize = 48;

// The inked pixels per memory row (top row first) after drawing "T".
struct Ink
{
    std::vector<int> perRow;

    // The first and last rows with ink, and the one with the most.
    size_t firstRow() const
    {
        // Returns perRow.size() when nothing was inked.
        return std::find_if(perRow.begin(), perRow.end(), [](int n) { return n > 0; }) - perRow.begin();
    }
    size_t lastRow() const
    {
        // Turns the distance from the bottom into a top-first index: with 48 rows and ink ending
        // 12 rows above the bottom, the reverse search covers 12 rows and gives 47 - 12 = 35.
        return perRow.size() - 1 -
               (std::find_if(perRow.rbegin(), perRow.rend(), [](int n) { return n > 0; }) - perRow.rbegin());
    }
    // max_element keeps the first of equal maxima, so ties pick the topmost row.
    size_t fullestRow() const { return std::max_element(perRow.begin(), perRow.end()) - perRow.begin(); }
};

struct DrawCase
{
    const char* name;
    // The library's flipped contexts: y down from the top row.
    bool flipped;
    CGAffineTransform textMatrix;
    // The baseline's memory row.
    size_t baselineRow;
};

// Draws "T" in `font` using the case's text matrix, then counts, row by row, the pixels whose byte
// at offset 3 is above half.
Ink drawT(CTFontRef font, const DrawCase& c)
{
    std::vector<uint8_t> pixels(kSize * kSize * 4, 0);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(pixels.data(), kSize, kSize, 8, kSize * 4, space, 0x2002);
    // Flipping maps user y = 0 to the top row, so y grows downwards the way memory rows do.
    if (c.flipped) {
        CGContextTranslateCTM(context, 0, kSize);
        CGContextScaleCTM(context, 1, -1);
    }
    // The text matrix's translation places the pen. Flipped, y = 36 from the top gives baseline
    // row 36. Unflipped, y = 12 from the bottom gives row 48 - 12 = 36.
    CGContextSetTextMatrix(context, c.textMatrix);
    CTLineRef line = createLine(u"T", font);
    CTLineDraw(line, context);
    CFRelease(line);
    CGContextRelease(context);
    CGColorSpaceRelease(space);
    Ink ink{std::vector<int>(kSize, 0)};
    for (size_t row = 0; row < kSize; ++row) {
        for (size_t x = 0; x < kSize; ++x) {
            ink.perRow[row] += pixels[(row * kSize + x) * 4 + 3] > 128 ? 1 : 0;
        }
    }
    return ink;
}

TEST(Drawing, TheBarOfTIsAtTheTopAboveTheBaseline)
{
    pinDejaVu();
    CTFontRef font = createFont("Helvetica Neue", 30);
    ASSERT_NE(font, nullptr);
    // Both cases put the baseline at row 36. The flipped case needs d = -1 in the text matrix to
    // keep the glyph upright.
    const DrawCase cases[] = {
        {"flipped, text matrix flipped back", true, {1, 0, 0, -1, 10, 36}, 36},
        {"unflipped, identity text matrix", false, {1, 0, 0, 1, 10, 12}, kSize - 12},
    };
    for (const DrawCase& c : cases) {
        const Ink ink = drawT(font, c);
        // More than 10 inked pixels in the fullest row shows that the bar was drawn at all.
        ASSERT_GT(ink.perRow[ink.fullestRow()], 10) << c.name;
        // The widest row must be the first inked row or the one below it; a glyph drawn upside
        // down would have its bar at the bottom and fail here.
        EXPECT_LE(ink.fullestRow(), ink.firstRow() + 1) << c.name;
        // The last inked row must sit directly above the baseline row, so the glyph rests on the
        // baseline.
        EXPECT_EQ(ink.lastRow() + 1, c.baselineRow) << c.name;
        // The stem is much narrower than the bar.
        EXPECT_LT(ink.perRow[ink.lastRow()] * 3, ink.perRow[ink.fullestRow()]) << c.name;
    }
    CFRelease(font);
}

TEST(Drawing, GlyphsTakeTheForegroundColourTimesTheContextAlpha)
{
    pinDejaVu();
    CTFontRef font = createFont("Helvetica Neue", 30);
    ASSERT_NE(font, nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGFloat red[] = {1, 0, 0, 1};
    CGColorRef color = CGColorCreate(space, red);
    std::vector<uint8_t> pixels(kSize * kSize * 4, 0);
    CGContextRef context = CGBitmapContextCreate(pixels.data(), kSize, kSize, 8, kSize * 4, space, 0x2002);
    // The context's alpha of 0.5 applies to everything drawn, including text.
    CGContextSetAlpha(context, 0.5);
    CGContextSetTextPosition(context, 10, 12);
    CTLineRef line = createLine(u"T", font, color);
    CTLineDraw(line, context);
    uint8_t maxAlpha = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_EQ(pixels[i], 0);
        EXPECT_EQ(pixels[i + 1], 0);
        // Opaque red leaves two colour bytes at zero and the third equal to the alpha byte, at
        // every level of coverage.
        EXPECT_EQ(pixels[i + 2], pixels[i + 3]);
        maxAlpha = std::max(maxAlpha, pixels[i + 3]);
    }
    // A fully covered pixel of an opaque colour at alpha 0.5 comes out at about 255 × 0.5 ≈ 128.
    EXPECT_NEAR(maxAlpha, 128, 1);
    for (CFTypeRef object :
         {CFTypeRef(line), CFTypeRef(context), CFTypeRef(color), CFTypeRef(space), CFTypeRef(font)}) {
        CFRelease(object);
    }
}

TEST(Drawing, ThreadsDrawWithOneFontIntoTheirOwnContextsAlike)
{
    pinDejaVu();
    CTFontRef font = createFont("Helvetica Neue Bold", 20);
    ASSERT_NE(font, nullptr);
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    std::vector<std::vector<uint8_t>> images(kThreads, std::vector<uint8_t>(kSize * kSize * 4));
    std::vector<double> widths(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread makes its own colour space and contexts but shares `font`, and draws ten
        // times so that the threads' work overlaps.
        threads.emplace_back([&, t] {
            CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
            for (int round = 0; round < kRounds; ++round) {
                // Clearing before each round means the kept image holds only the last round's
                // drawing.
                std::fill(images[t].begin(), images[t].end(), 0);
                CGContextRef context =
                    CGBitmapContextCreate(images[t].data(), kSize, kSize, 8, kSize * 4, space, 0x2002);
                CGContextSetTextPosition(context, 2, 14);
                CTLineRef line = createLine(u"Agé", font);
                widths[t] = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
                CTLineDraw(line, context);
                CFRelease(line);
                CGContextRelease(context);
            }
            CGColorSpaceRelease(space);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Thread 0's image must hold some ink, or identical blank images would pass.
    EXPECT_GT(std::count_if(images[0].begin(), images[0].end(), [](uint8_t b) { return b != 0; }), 0);
    for (int t = 1; t < kThreads; ++t) {
        // Exact equality: the same font and text must give bit-identical widths and pixels on
        // every thread.
        EXPECT_EQ(widths[t], widths[0]);
        EXPECT_TRUE(images[t] == images[0]) << "thread " << t;
    }
    CFRelease(font);
}

} // namespace
