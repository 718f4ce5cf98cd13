/*
 * Tests clipping on small bitmap contexts: the empty rectangle, non-zero and even-odd path clips
 * undone by a restore, and image masks fixed in device space that also limit clearing. It also
 * covers rectangles with edges near 2^30 points, which must still act on the whole bitmap.
 */
#include "Bitmap.h"

#include <CGPlatform/Image.h>

#include <gtest/gtest.h>

namespace {

using namespace CoreGraphicsTests;

TEST(Clip, TheZeroRectangleLetsNothingThrough)
{
    Bitmap bitmap(4, 4);
    // After this, even a fill far larger than the bitmap draws nothing.
    CGContextClipToRect(bitmap.context(), CGRectZero);
    bitmap.fill(CGRectMake(-10, -10, 100, 100), 1, 0, 0);
    EXPECT_EQ(bitmap.count(kClear), 16u);
}

TEST(Clip, PathsClipByTheirRuleUntilTheRestore)
{
    struct Case
    {
        const char* name;
        void (*clip)(CGContextRef);
        size_t red;
    };
    // Two nested squares: the inner one is inside the non-zero clip and outside the even-odd one.
    const Case cases[] = {{"non-zero", CGContextClip, 36}, {"even-odd", CGContextEOClip, 32}};
    for (const Case& c : cases) {
        Bitmap bitmap(8, 8);
        CGContextSaveGState(bitmap.context());
        CGContextBeginPath(bitmap.context());
        CGRect squares[] = {CGRectMake(1, 1, 6, 6), CGRectMake(3, 3, 2, 2)};
        CGContextAddRects(bitmap.context(), squares, 2);
        c.clip(bitmap.context());
        CGRect box = CGContextGetClipBoundingBox(bitmap.context());
        EXPECT_EQ(box.origin.x, 1) << c.name;
        EXPECT_EQ(box.size.height, 6) << c.name;
        bitmap.fill(CGRectMake(0, 0, 8, 8), 1, 0, 0);
        EXPECT_EQ(bitmap.count(kRed), c.red) << c.name;
        // Device pixel (3,3) lies in the inner square, so it is red only under the non-zero rule.
        EXPECT_EQ(bitmap.at(3, 3) == kRed, c.red == 36) << c.name;
        CGContextRestoreGState(bitmap.context());
        // After the restore no clip is left, so a pixel outside both squares takes the fill.
        bitmap.fill(CGRectMake(0, 0, 1, 1), 1, 0, 0);
        EXPECT_EQ(bitmap.at(0, 0), kRed) << c.name;
    }
}

// A 4 x 4 mask whose first (top) row is opaque in columns 0 and 1, half covering in column 2 and
// clear in column 3; its other rows are clear.
CGImageRef topRowMask()
{
    // 4 x 4 pixels of 4 bytes, all clear. Only the first 16 bytes, the top row, are set, and every
    // byte of a pixel gets its column's alpha.
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    const uint8_t alphas[] = {255, 255, 128, 0};
    for (int x = 0; x < 4; ++x) {
        for (int byte = 0; byte < 4; ++byte) {
            pixels[x * 4 + byte] = alphas[x];
        }
    }
    return CGPlatform::createImage(4, 4, std::move(pixels));
}

TEST(Clip, AMaskFollowsTheImagesAlphaInDeviceSpaceUntilTheRestore)
{
    Bitmap bitmap(8, 8);
    CGContextRef c = bitmap.context();
    CGImageRef mask = topRowMask();
    CGContextSaveGState(c);
    // The mask's 4x4 pixels land on device pixels 2 to 5 in both x and y.
    CGContextClipToMask(c, CGRectMake(2, 2, 4, 4), mask);
    CGImageRelease(mask);
    // The image's first row lies at the rectangle's maximum y: device row 5.
    bitmap.fill(CGRectMake(0, 0, 8, 8), 1, 0, 0);
    // Columns 2 and 3 of row 5 become fully red and column 4 half red. The other 64 - 3 = 61
    // pixels stay clear.
    EXPECT_EQ(bitmap.count(kRed), 2u);
    EXPECT_EQ(bitmap.at(2, 5), kRed);
    EXPECT_EQ(bitmap.at(3, 5), kRed);
    EXPECT_EQ(bitmap.at(4, 5), (Pixel{0, 0, 128, 128}));
    EXPECT_EQ(bitmap.count(kClear), 61u);

    // Fixed in device space: a later transform moves the drawing, not the mask.
    CGContextTranslateCTM(c, 1, 1);
    CGContextScaleCTM(c, 2, 2);
    // Under the new CTM, device = 1 + 2·user, so user -1 to 7 covers device -1 to 15, the whole
    // bitmap. Only the two opaque mask pixels become fully green.
    bitmap.fill(CGRectMake(-1, -1, 8, 8), 0, 1, 0);
    EXPECT_EQ(bitmap.count(kGreen), 2u);
    EXPECT_EQ(bitmap.at(2, 5), kGreen);
    EXPECT_EQ(bitmap.at(3, 5), kGreen);

    CGContextRestoreGState(c);
    bitmap.fill(CGRectMake(0, 0, 8, 8), 0, 0, 1);
    // The restore drops the mask, so all 64 pixels take the fill.
    EXPECT_EQ(bitmap.count(kBlue), 64u);
}

TEST(Clip, ClearingThroughAMaskRemovesOnlyWhatTheMaskCovers)
{
    Bitmap bitmap(8, 8);
    CGContextRef c = bitmap.context();
    bitmap.fill(CGRectMake(0, 0, 8, 8), 1, 0, 0);
    CGImageRef mask = topRowMask();
    CGContextClipToMask(c, CGRectMake(2, 2, 4, 4), mask);
    CGImageRelease(mask);
    // Clearing through the mask clears each pixel in proportion to its mask alpha. The opaque
    // pixels become clear, and the half-covered one keeps about 255 - 128 = 127 of its alpha.
    CGContextClearRect(c, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(bitmap.at(2, 5), kClear);
    EXPECT_EQ(bitmap.at(3, 5), kClear);
    EXPECT_NEAR(bitmap.at(4, 5)[3], 127, 1);
    // Every pixel but the three the mask touches stays red.
    EXPECT_EQ(bitmap.count(kRed), 61u);
    // The reset drops the mask without a saved state to restore.
    CGContextResetClip(c);
    CGContextClearRect(c, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(bitmap.count(kClear), 64u);
}

} // namespace

namespace {

using namespace CoreGraphicsTests;

// A region standing for everything has edges near 2^30 points: far beyond cairo's fixed point.
constexpr double kFar = 1073741824.0;
// Runs from -2^30 to 2^30 on each axis.
const CGRect kEverything = CGRectMake(-kFar, -kFar, 2 * kFar, 2 * kFar);

TEST(Clip, RectanglesReachingFarBeyondTheBitmapActOnAllOfIt)
{
    struct Case
    {
        const char* name;
        double scale;
    };
    for (const Case& c : {Case{"1x", 1.0}, Case{"2x", 2.0}}) {
        Bitmap bitmap(8, 8);
        // At 2x the same user rectangle reaches twice as far in device space, which the clamp must
        // still handle.
        CGContextScaleCTM(bitmap.context(), c.scale, c.scale);
        CGContextClipToRect(bitmap.context(), kEverything);
        bitmap.fill(kEverything, 1, 0, 0);
        EXPECT_EQ(bitmap.count(kRed), 64u) << c.name;
        // Clearing with the same far rectangle must also reach every pixel.
        CGContextClearRect(bitmap.context(), kEverything);
        EXPECT_EQ(bitmap.count(kClear), 64u) << c.name;
        CGContextBeginPath(bitmap.context());
        // The left edge is far out and the right edge is at user 2/scale, which is device x 2 at
        // either scale. That clips to columns 0 and 1 of 8 rows: 16 pixels.
        CGRect halves[] = {CGRectMake(-kFar, -kFar, kFar + 2 / c.scale, 2 * kFar)};
        CGContextAddRects(bitmap.context(), halves, 1);
        CGContextClip(bitmap.context());
        bitmap.fill(kEverything, 1, 0, 0);
        EXPECT_EQ(bitmap.count(kRed), 16u) << c.name;
    }
}

} // namespace
