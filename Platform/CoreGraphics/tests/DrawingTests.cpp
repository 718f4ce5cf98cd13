/*
 * Draws into small bitmaps and checks the pixels: image orientation and global alpha, the padding
 * options of linear gradients, rectangles with negative sizes across fill, clear, stroke, path,
 * clip and image calls, stroke colour, width and antialiasing, and even-odd fills with colour
 * objects. Each test makes a Bitmap, draws through its context, then samples single pixels with at
 * or counts pixels of one colour against the Pixel constants. redOverGreen supplies a 1 x 2 image
 * for the image cases.
 */
#include "Bitmap.h"

#include <CGPlatform/Image.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace CoreGraphicsTests;

// One pixel wide: red in the first row, green in the second.
CGImageRef redOverGreen()
{
    // Four bytes per pixel, with red at index 2 and alpha at index 3, so the first four bytes are
    // the red row.
    return CGPlatform::createImage(1, 2, {0, 0, 255, 255, 0, 255, 0, 255});
}

TEST(Drawing, AnImageIsUprightWithItsFirstRowAtTheMaximumY)
{
    Bitmap bitmap(3, 4);
    CGImageRef image = redOverGreen();
    // The image fills x 1 and y 1 to 3, so its first (red) row lands at y 2 and its green row at y
    // 1; the other 10 of the 12 pixels stay clear.
    CGContextDrawImage(bitmap.context(), CGRectMake(1, 1, 1, 2), image);
    CGImageRelease(image);
    EXPECT_EQ(bitmap.at(1, 2), kRed);
    EXPECT_EQ(bitmap.at(1, 1), kGreen);
    EXPECT_EQ(bitmap.count(kClear), 10u);
}

TEST(Drawing, AnImageIsPaintedWithTheGlobalAlpha)
{
    Bitmap bitmap(1, 2);
    CGImageRef image = redOverGreen();
    CGContextSetAlpha(bitmap.context(), 0.5);
    CGContextDrawImage(bitmap.context(), CGRectMake(0, 0, 1, 2), image);
    CGImageRelease(image);
    // Opaque red at alpha 0.5 leaves red and alpha both near 255 × 0.5 = 127.5, hence 128 within
    // 1.
    EXPECT_NEAR(bitmap.at(0, 1)[2], 128, 1);
    EXPECT_NEAR(bitmap.at(0, 1)[3], 128, 1);
}

TEST(Drawing, ALinearGradientPadsTheEndsItsOptionsAskFor)
{
    struct Case
    {
        CGGradientDrawingOptions options;
        Pixel before, after;
    };
    // With no option both ends stay clear; each flag pads its own end with that end's colour, red
    // before the start, blue after the end.
    const Case cases[] = {
        {0, kClear, kClear},
        {kCGGradientDrawsBeforeStartLocation, kRed, kClear},
        {kCGGradientDrawsAfterEndLocation, kClear, kBlue},
        {kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, kRed, kBlue},
    };
    // Two RGBA colours: opaque red at location 0 and opaque blue at location 1.
    const CGFloat components[] = {1, 0, 0, 1, 0, 0, 1, 1};
    const CGFloat locations[] = {0, 1};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGGradientRef gradient = CGGradientCreateWithColorComponents(space, components, locations, 2);
    CGColorSpaceRelease(space);
    for (const Case& c : cases) {
        Bitmap bitmap(10, 3);
        // The axis runs from x 3 to x 7, so the centres of pixels 0 and 2 (0.5 and 2.5) lie before
        // the start and those of pixels 7 and 9 (7.5 and 9.5) after the end.
        CGContextDrawLinearGradient(bitmap.context(), gradient, CGPointMake(3, 0), CGPointMake(7, 0),
                                    c.options);
        for (size_t y = 0; y < 3; ++y) {
            EXPECT_EQ(bitmap.at(0, y), c.before) << c.options;
            EXPECT_EQ(bitmap.at(2, y), c.before) << c.options;
            EXPECT_EQ(bitmap.at(7, y), c.after) << c.options;
            EXPECT_EQ(bitmap.at(9, y), c.after) << c.options;
            // Pixel 5's centre lies 0.625 of the way from start to end.
            Pixel middle = bitmap.at(5, y);
            // Index 0 is blue, so blue holds 0.625 × 255 ≈ 159 and red, at index 2, 0.375 × 255 ≈
            // 96.
            EXPECT_NEAR(middle[0], 0.625 * 255, 1) << c.options;
            EXPECT_NEAR(middle[2], 0.375 * 255, 1) << c.options;
            // Inside the axis the gradient is opaque whatever the options, which only decide the
            // ends.
            EXPECT_EQ(middle[3], 255) << c.options;
        }
    }
    CGGradientRelease(gradient);
}

TEST(Drawing, RectanglesWithNegativeSizesCoverTheAreaBetweenTheirEdges)
{
    using Draw = std::function<void(CGContextRef, CGRect)>;
    CGImageRef image = redOverGreen();
    // ClearRect and ClipToRect first flood the whole 16 x 16 bitmap, so the given rectangle shows
    // as the area cleared or kept.
    const std::pair<const char*, Draw> operations[] = {
        {"FillRect", CGContextFillRect},
        {"ClearRect",
         [](CGContextRef c, CGRect rect) {
             CGContextFillRect(c, CGRectMake(0, 0, 16, 16));
             CGContextClearRect(c, rect);
         }},
        {"StrokeRectWithWidth",
         [](CGContextRef c, CGRect rect) { CGContextStrokeRectWithWidth(c, rect, 2); }},
        {"AddRect",
         [](CGContextRef c, CGRect rect) {
             CGContextAddRect(c, rect);
             CGContextFillPath(c);
         }},
        {"ClipToRect",
         [](CGContextRef c, CGRect rect) {
             CGContextClipToRect(c, rect);
             CGContextFillRect(c, CGRectMake(0, 0, 16, 16));
         }},
        {"CGPathAddRect",
         [](CGContextRef c, CGRect rect) {
             CGMutablePathRef path = CGPathCreateMutable();
             CGPathAddRect(path, nullptr, rect);
             CGContextAddPath(c, path);
             CGPathRelease(path);
             CGContextFillPath(c);
         }},
        {"DrawImage", [image](CGContextRef c, CGRect rect) { CGContextDrawImage(c, rect, image); }},
    };
    for (const auto& [name, draw] : operations) {
        Bitmap negative(16, 16);
        Bitmap positive(16, 16);
        CGContextSetRGBFillColor(negative.context(), 1, 0, 0, 1);
        CGContextSetRGBFillColor(positive.context(), 1, 0, 0, 1);
        // Standardised, (10, 12, -4, -8) becomes (6, 4, 4, 8), the rectangle drawn on the other
        // bitmap.
        draw(negative.context(), CGRectMake(10, 12, -4, -8));
        draw(positive.context(), CGRectMake(6, 4, 4, 8));
        // The positive drawing must change some pixels but not all, so an empty or full bitmap
        // can't make the comparison pass trivially.
        EXPECT_LT(positive.count(kClear), 256u) << name;
        EXPECT_GT(positive.count(kClear), 0u) << name;
        bool same = true;
        for (size_t y = 0; y < 16; ++y) {
            for (size_t x = 0; x < 16; ++x) {
                same = same && negative.at(x, y) == positive.at(x, y);
            }
        }
        EXPECT_TRUE(same) << name;
    }
    CGImageRelease(image);
    // Standardising moves the origin to the minimum corner: y = 12 - 8 = 4.
    EXPECT_EQ(CGRectStandardize(CGRectMake(10, 12, -4, -8)).origin.y, 4);
}

TEST(Drawing, StrokesUseTheStrokeColourLineWidthAndAntialiasing)
{
    Bitmap bitmap(8, 8);
    CGContextRef c = bitmap.context();
    CGContextSetRGBStrokeColor(c, 0, 0, 1, 1);
    CGContextSetLineWidth(c, 2);
    CGContextBeginPath(c);
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 4);
    CGPathAddLineToPoint(path, nullptr, 8, 4);
    CGContextAddPath(c, path);
    CGContextStrokePath(c);
    // A 2-wide line along y 4 covers rows 3 and 4 exactly across all 8 columns: 16 pixels.
    EXPECT_EQ(bitmap.count(kBlue), 16u);

    // A line across pixel rows covers two rows in part, or without antialiasing the one whose centre
    // it covers.
    CGContextSetLineWidth(c, 1);
    CGContextSetShouldAntialias(c, false);
    CGPathRelease(path);
    path = CGPathCreateMutable();
    // With width 1 the line spans y 0.75 to 1.75; without antialiasing only row 1, whose centre
    // 1.5 it covers, is painted.
    CGPathMoveToPoint(path, nullptr, 0, 1.25);
    CGPathAddLineToPoint(path, nullptr, 8, 1.25);
    CGContextAddPath(c, path);
    CGContextSetRGBStrokeColor(c, 1, 0, 0, 1);
    CGContextStrokePath(c);
    CGPathRelease(path);
    EXPECT_EQ(bitmap.count(kRed), 8u);
    // 64 pixels less 16 blue and 8 red leave 40 clear.
    EXPECT_EQ(bitmap.count(kClear), 40u);
}

TEST(Drawing, ColourObjectsFillAndEvenOddFillsLeaveHoles)
{
    Bitmap bitmap(8, 8);
    CGContextRef c = bitmap.context();
    const CGFloat green[] = {0, 1, 0, 1};
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGColorRef color = CGColorCreate(space, green);
    CGColorSpaceRelease(space);
    CGContextSetFillColorWithColor(c, color);
    // The colour is released right after being set, so the fill below works only if the context
    // holds its own reference.
    CGColorRelease(color);
    CGRect squares[] = {CGRectMake(0, 0, 8, 8), CGRectMake(2, 2, 4, 4)};
    CGContextAddRects(c, squares, 2);
    // Under the even-odd rule the inner 4 x 4 square is crossed twice and stays a hole: 64 - 16 =
    // 48 green pixels.
    CGContextEOFillPath(c);
    EXPECT_EQ(bitmap.count(kGreen), 48u);
    EXPECT_EQ(bitmap.at(3, 3), kClear);
}

} // namespace
