/*
 * Checks paths: full-turn arcs in either direction and beyond, the direction an arc takes, the
 * limits on rounded rectangle radii, bounding boxes that include control points, CGPathApply's
 * elements and transforms, copies, and containment under both fill rules. filledPixels fills a
 * path in a 40 x 40 bitmap and counts pixels at least half covered, judged by alpha; record is the
 * CGPathApply callback that appends each element's type and point coordinates to the vector passed
 * as info, so whole element lists compare with one EXPECT_EQ.
 */
#include "Bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace CoreGraphicsTests;

// Pixels at least half covered by the path filled in a 40 x 40 bitmap.
size_t filledPixels(CGPathRef path)
{
    // The circles tested are centred at (20, 20) with radius 15, so they fit inside 40 x 40.
    Bitmap bitmap(40, 40);
    CGContextAddPath(bitmap.context(), path);
    CGContextSetRGBFillColor(bitmap.context(), 1, 0, 0, 1);
    CGContextFillPath(bitmap.context());
    size_t n = 0;
    for (size_t y = 0; y < 40; ++y) {
        for (size_t x = 0; x < 40; ++x) {
            // Alpha of at least 128 counts a pixel as at least half covered, so edge pixels
            // balance out against the exact area.
            n += bitmap.at(x, y)[3] >= 128;
        }
    }
    return n;
}

TEST(Path, AFullTurnIsACircleInEitherDirection)
{
    struct Case
    {
        CGFloat start, end;
        bool clockwise;
    };
    // Full turns forward and backward in both directions, and a 5π sweep from 1, more than a full
    // turn; each must fill π × 15² ≈ 707 pixels within 1%.
    const Case cases[] = {
        {0, 2 * M_PI, true},  {0, 2 * M_PI, false},    {2 * M_PI, 0, true},
        {2 * M_PI, 0, false}, {1, 1 + 5 * M_PI, true},
    };
    const CGFloat radius = 15;
    for (const Case& c : cases) {
        CGMutablePathRef path = CGPathCreateMutable();
        CGPathAddArc(path, nullptr, 20, 20, radius, c.start, c.end, c.clockwise);
        CGPathCloseSubpath(path);
        EXPECT_NEAR(double(filledPixels(path)), M_PI * radius * radius, 0.01 * M_PI * radius * radius)
            << c.start << " to " << c.end << (c.clockwise ? " clockwise" : "");
        CGPathRelease(path);
    }
}

TEST(Path, AnArcGoesTheWayItIsAsked)
{
    struct Case
    {
        CGFloat start, end;
        bool clockwise;
        CGFloat insideY;
    };
    // y up: clockwise from pi to 0 passes over the top of the circle.
    const Case cases[] = {{M_PI, 0, true, 5}, {M_PI, 0, false, -5}, {0, M_PI, false, 5}, {0, M_PI, true, -5}};
    for (const Case& c : cases) {
        CGMutablePathRef path = CGPathCreateMutable();
        CGPathAddArc(path, nullptr, 0, 0, 10, c.start, c.end, c.clockwise);
        CGPathCloseSubpath(path);
        // The closing chord runs along y 0, so the arc and chord bound a half disc: clockwise from
        // π to 0 it holds (-1, 5) and not (0, -5).
        EXPECT_TRUE(CGPathContainsPoint(path, nullptr, CGPointMake(c.insideY > 0 ? -1 : 1, c.insideY), false))
            << c.start << " to " << c.end;
        EXPECT_FALSE(CGPathContainsPoint(path, nullptr, CGPointMake(0, -c.insideY), false));
        CGPathRelease(path);
    }
}

TEST(Path, ABadRoundedRectangleRadiusEndsTheProcess)
{
    // Negative width, negative height, 5.6 above 11 / 2 and 10.6 above 21 / 2; each must end the
    // process with a message naming the function.
    const CGFloat corners[][2] = {{-1, 2}, {2, -1}, {5.6, 2}, {2, 10.6}};
    for (const auto& corner : corners) {
        EXPECT_DEATH(
            {
                CGMutablePathRef path = CGPathCreateMutable();
                CGPathAddRoundedRect(path, nullptr, CGRectMake(0, 0, 11, 21), corner[0], corner[1]);
            },
            "CGPathAddRoundedRect")
            << corner[0] << ", " << corner[1];
    }
    CGMutablePathRef path = CGPathCreateMutable();
    // Radii of exactly half the width and height are accepted; the centre is inside and the point
    // (0.5, 0.5) falls outside the rounded corner.
    CGPathAddRoundedRect(path, nullptr, CGRectMake(0, 0, 11, 21), 5.5, 10.5);
    CGRect box = CGPathGetBoundingBox(path);
    EXPECT_EQ(box.size.width, 11);
    EXPECT_EQ(box.size.height, 21);
    EXPECT_TRUE(CGPathContainsPoint(path, nullptr, CGPointMake(5.5, 10.5), false));
    EXPECT_FALSE(CGPathContainsPoint(path, nullptr, CGPointMake(0.5, 0.5), false));
    CGPathRelease(path);
}

TEST(Path, TheBoundingBoxIncludesControlPoints)
{
    CGMutablePathRef path = CGPathCreateMutable();
    // An empty path's bounding box is the null rectangle, not a zero one at the origin.
    EXPECT_TRUE(CGRectIsNull(CGPathGetBoundingBox(path)));
    CGPathMoveToPoint(path, nullptr, 0, 0);
    // The control points (-5, 10), (15, 20) and (5, -30) extend the box to x -5 to 15 and y -30 to
    // 20, a width of 20 and a height of 50.
    CGPathAddCurveToPoint(path, nullptr, -5, 10, 15, 20, 10, 0);
    CGPathAddQuadCurveToPoint(path, nullptr, 5, -30, 0, 0);
    CGRect box = CGPathGetBoundingBox(path);
    EXPECT_EQ(box.origin.x, -5);
    EXPECT_EQ(box.origin.y, -30);
    EXPECT_EQ(box.size.width, 20);
    EXPECT_EQ(box.size.height, 50);
    CGPathRelease(path);
}

struct Recorded
{
    CGPathElementType type;
    std::vector<CGFloat> coordinates;
    bool operator==(const Recorded&) const = default;
};

void record(void* info, const CGPathElement* element)
{
    // Points per element type, indexed by CGPathElementType in its order: move, line, quad curve,
    // curve, close.
    const int counts[] = {1, 1, 2, 3, 0};
    Recorded r{element->type, {}};
    for (int i = 0; i < counts[element->type]; ++i) {
        r.coordinates.push_back(element->points[i].x);
        r.coordinates.push_back(element->points[i].y);
    }
    // info is the vector the test passes to CGPathApply.
    static_cast<std::vector<Recorded>*>(info)->push_back(r);
}

TEST(Path, ApplyYieldsTheElementsInOrderThroughTheTransform)
{
    CGMutablePathRef path = CGPathCreateMutable();
    const CGAffineTransform shift = CGAffineTransformMake(1, 0, 0, 1, 100, 200);
    CGPathAddLineToPoint(path, nullptr, 9, 9); // no current point: nothing
    // The transform applies only to this call's point, giving (101, 202); the calls after pass
    // null and keep their points.
    CGPathMoveToPoint(path, &shift, 1, 2);
    CGPathAddLineToPoint(path, nullptr, 3, 4);
    CGPathAddQuadCurveToPoint(path, nullptr, 5, 6, 7, 8);
    CGPathAddCurveToPoint(path, nullptr, 9, 10, 11, 12, 13, 14);
    CGPathCloseSubpath(path);
    std::vector<Recorded> elements;
    CGPathApply(path, &elements, record);
    const std::vector<Recorded> expected = {
        {kCGPathElementMoveToPoint, {101, 202}},
        {kCGPathElementAddLineToPoint, {3, 4}},
        {kCGPathElementAddQuadCurveToPoint, {5, 6, 7, 8}},
        {kCGPathElementAddCurveToPoint, {9, 10, 11, 12, 13, 14}},
        {kCGPathElementCloseSubpath, {}},
    };
    EXPECT_EQ(elements, expected);
    // After closing, the current point returns to the subpath's start.
    EXPECT_EQ(CGPathGetCurrentPoint(path).x, 101);
    EXPECT_EQ(CGPathGetCurrentPoint(path).y, 202);
    CGPathRelease(path);
}

TEST(Path, ACopyIsIndependentAndContainmentFollowsTheRule)
{
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathAddRect(path, nullptr, CGRectMake(0, 0, 10, 10));
    CGMutablePathRef copy = CGPathCreateMutableCopy(path);
    CGPathAddRect(copy, nullptr, CGRectMake(2, 2, 6, 6));
    // Both rectangles wind the same way, so the non-zero rule counts the inner point as inside
    // while even-odd sees two crossings and leaves it outside.
    EXPECT_TRUE(CGPathContainsPoint(copy, nullptr, CGPointMake(5, 5), false));
    EXPECT_FALSE(CGPathContainsPoint(copy, nullptr, CGPointMake(5, 5), true));
    EXPECT_TRUE(CGPathContainsPoint(path, nullptr, CGPointMake(5, 5), true));
    const CGAffineTransform shift = CGAffineTransformMake(1, 0, 0, 1, 20, 0);
    // The transform moves the path before the test, so the square covers x 20 to 30.
    EXPECT_TRUE(CGPathContainsPoint(path, &shift, CGPointMake(25, 5), false));
    EXPECT_FALSE(CGPathContainsPoint(path, &shift, CGPointMake(5, 5), false));
    std::vector<Recorded> original;
    CGPathApply(path, &original, record);
    // The original keeps one rectangle only: a move, three lines and a close.
    EXPECT_EQ(original.size(), 5u);
    // A rectangle starts at its minimum corner whatever the signs of its sizes.
    CGMutablePathRef negative = CGPathCreateMutable();
    CGPathAddRect(negative, nullptr, CGRectMake(10, 12, -4, -8));
    std::vector<Recorded> corners;
    CGPathApply(negative, &corners, record);
    ASSERT_EQ(corners.size(), 5u);
    // The move goes to the minimum corner (6, 4) and the second line reaches the opposite corner
    // (10, 12).
    EXPECT_EQ(corners[0], (Recorded{kCGPathElementMoveToPoint, {6, 4}}));
    EXPECT_EQ(corners[2], (Recorded{kCGPathElementAddLineToPoint, {10, 12}}));
    CGPathRelease(negative);
    EXPECT_FALSE(CGPathIsEmpty(path));
    CGPathRelease(copy);
    CGPathRelease(path);
}

} // namespace
