/*
 * Checks that calls given NULL for their context, path, image, colour, colour space or gradient do
 * nothing and that queries answer neutral values. The first test runs a table of context calls
 * once with a null context and once on a real 4 x 4 bitmap context whose other arguments are null,
 * then requires the bitmap to be fully clear; it follows with the rectangle calls on null only and
 * with the path builders and retain and release pairs on null. The second test checks the answers
 * for null: identity transforms, null rectangles, zero sizes, points and rectangles passed through
 * unchanged, and null from the creators.
 */
#include "Bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace CoreGraphicsTests;

// Comparing the six fields as vectors prints all of them when any differs.
void expectIdentity(const CGAffineTransform& t)
{
    const CGAffineTransform identity = CGAffineTransformIdentity;
    EXPECT_EQ(
        std::vector<CGFloat>({t.a, t.b, t.c, t.d, t.tx, t.ty}),
        std::vector<CGFloat>({identity.a, identity.b, identity.c, identity.d, identity.tx, identity.ty}));
}

TEST(NullArguments, EveryCallAcceptsNullAndDrawsNothing)
{
    // Each call gets NULL for its context, path, image, colour or gradient; the calls taking a
    // context also run on a real context with the other arguments NULL, which must draw nothing.
    Bitmap bitmap(4, 4);
    CGContextRef real = bitmap.context();
    const std::function<void(CGContextRef)> calls[] = {
        [](CGContextRef c) { CGContextRetain(c) ? CGContextRelease(c) : void(); },
        [](CGContextRef c) { CGContextSaveGState(c); },
        [](CGContextRef c) { CGContextRestoreGState(c); },
        [](CGContextRef c) { CGContextTranslateCTM(c, 1, 1); },
        [](CGContextRef c) { CGContextScaleCTM(c, 2, 2); },
        [](CGContextRef c) { CGContextRotateCTM(c, 1); },
        [](CGContextRef c) { CGContextConcatCTM(c, CGAffineTransformIdentity); },
        [](CGContextRef c) { CGContextSetAlpha(c, 0.5); },
        [](CGContextRef c) { CGContextSetShouldAntialias(c, false); },
        [](CGContextRef c) { CGContextSetLineWidth(c, 3); },
        [](CGContextRef c) { CGContextSetRGBFillColor(c, 1, 0, 0, 1); },
        [](CGContextRef c) { CGContextSetRGBStrokeColor(c, 1, 0, 0, 1); },
        [](CGContextRef c) { CGContextSetFillColorWithColor(c, nullptr); },
        [](CGContextRef c) { CGContextSetStrokeColorWithColor(c, nullptr); },
        [](CGContextRef c) { CGContextSetTextMatrix(c, CGAffineTransformIdentity); },
        [](CGContextRef c) { CGContextSetTextPosition(c, 0, 0); },
        [](CGContextRef c) { CGContextBeginPath(c); },
        [](CGContextRef c) { CGContextAddRects(c, nullptr, 3); },
        [](CGContextRef c) { CGContextAddPath(c, nullptr); },
        [](CGContextRef c) { CGContextClipToMask(c, CGRectMake(0, 0, 1, 1), nullptr); },
        [](CGContextRef c) { CGContextDrawImage(c, CGRectMake(0, 0, 4, 4), nullptr); },
        [](CGContextRef c) {
            CGContextDrawLinearGradient(c, nullptr, CGPointZero, CGPointMake(4, 4),
                                        kCGGradientDrawsBeforeStartLocation |
                                            kCGGradientDrawsAfterEndLocation);
        },
        [](CGContextRef c) { CGContextFillPath(c); },
        [](CGContextRef c) { CGContextEOFillPath(c); },
        [](CGContextRef c) { CGContextStrokePath(c); },
        [](CGContextRef c) { CGContextClip(c); },
        [](CGContextRef c) { CGContextEOClip(c); },
        [](CGContextRef c) { CGContextResetClip(c); },
        [](CGContextRef c) { CGContextSynchronize(c); },
        [](CGContextRef c) { CGContextFlush(c); },
    };
    // The real context keeps the state set by earlier calls, red fill and stroke included, so any
    // later call that drew would leave red pixels.
    for (const auto& call : calls) {
        call(nullptr);
        call(real);
    }
    // All 16 pixels of the 4 x 4 bitmap must still be clear.
    EXPECT_EQ(bitmap.count(kClear), 16u);
    // These calls would draw on a real context, so they only get null.
    CGContextFillRect(nullptr, CGRectMake(0, 0, 1, 1));
    CGContextClearRect(nullptr, CGRectMake(0, 0, 1, 1));
    CGContextStrokeRectWithWidth(nullptr, CGRectMake(0, 0, 1, 1), 1);
    CGContextClipToRect(nullptr, CGRectZero);
    CGContextAddRect(nullptr, CGRectZero);
    CGContextRelease(nullptr);

    CGMutablePathRef noPath = nullptr;
    CGPathMoveToPoint(noPath, nullptr, 1, 1);
    CGPathAddLineToPoint(noPath, nullptr, 1, 1);
    CGPathAddQuadCurveToPoint(noPath, nullptr, 1, 1, 2, 2);
    CGPathAddCurveToPoint(noPath, nullptr, 1, 1, 2, 2, 3, 3);
    CGPathAddRect(noPath, nullptr, CGRectMake(0, 0, 1, 1));
    CGPathAddArc(noPath, nullptr, 0, 0, 1, 0, 1, false);
    CGPathAddRoundedRect(noPath, nullptr, CGRectMake(0, 0, 4, 4), 1, 1);
    CGPathCloseSubpath(noPath);
    // Both the path and the element function are null here.
    CGPathApply(noPath, nullptr, nullptr);
    CGPathRelease(CGPathRetain(noPath));
    CGImageRelease(CGImageRetain(nullptr));
    CGColorRelease(CGColorRetain(nullptr));
    CGGradientRelease(CGGradientRetain(nullptr));
    CGColorSpaceRelease(CGColorSpaceRetain(nullptr));
}

TEST(NullArguments, QueriesAnswerNeutralValues)
{
    expectIdentity(CGContextGetCTM(nullptr));
    expectIdentity(CGContextGetTextMatrix(nullptr));
    EXPECT_TRUE(CGRectIsNull(CGContextGetClipBoundingBox(nullptr)));
    CGPoint point = CGContextGetTextPosition(nullptr);
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 0);
    // The negative width is kept as given, so the null conversions neither transform nor
    // standardise the rectangle.
    const CGRect rect = CGRectMake(3, 4, -5, 6);
    const CGRect converted[] = {CGContextConvertRectToDeviceSpace(nullptr, rect),
                                CGContextConvertRectToUserSpace(nullptr, rect)};
    for (const CGRect& r : converted) {
        EXPECT_EQ(r.origin.x, 3);
        EXPECT_EQ(r.size.width, -5);
    }
    EXPECT_EQ(CGContextConvertPointToDeviceSpace(nullptr, CGPointMake(7, 8)).y, 8);
    EXPECT_EQ(CGContextConvertPointToUserSpace(nullptr, CGPointMake(7, 8)).x, 7);
    EXPECT_EQ(CGBitmapContextGetWidth(nullptr), 0u);
    EXPECT_EQ(CGBitmapContextGetHeight(nullptr), 0u);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(nullptr), 0u);
    EXPECT_EQ(CGBitmapContextGetData(nullptr), nullptr);
    EXPECT_EQ(CGBitmapContextGetColorSpace(nullptr), nullptr);
    EXPECT_EQ(CGBitmapContextCreateImage(nullptr), nullptr);
    EXPECT_EQ(CGImageGetWidth(nullptr), 0u);
    EXPECT_EQ(CGImageGetHeight(nullptr), 0u);
    EXPECT_TRUE(CGPathIsEmpty(nullptr));
    EXPECT_FALSE(CGPathContainsPoint(nullptr, nullptr, CGPointZero, false));
    EXPECT_EQ(CGPathGetCurrentPoint(nullptr).x, 0);
    EXPECT_TRUE(CGRectIsNull(CGPathGetBoundingBox(nullptr)));
    EXPECT_EQ(CGPathCreateMutableCopy(nullptr), nullptr);
    EXPECT_EQ(CGColorCreate(nullptr, nullptr), nullptr);
    // A count of 2 with null colour space and arrays still yields null, not a gradient.
    EXPECT_EQ(CGGradientCreateWithColorComponents(nullptr, nullptr, nullptr, 2), nullptr);
    EXPECT_EQ(CGColorSpaceCreateWithName(nullptr), nullptr);
}

} // namespace
