// The library's vector path: dropped line points, arcs, rectangles, splitting and copies.

#include "UI/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Pellix::Path;
using Pellix::Point;
using Pellix::Rect;

namespace {

// One path element as read back from a CGPath: its type and the points it carries, compared
// exactly, coordinate by coordinate.
struct Element
{
    int type;
    std::vector<CGPoint> points;

    bool operator==(const Element& other) const
    {
        if (type != other.type || points.size() != other.points.size()) {
            return false;
        }
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].x != other.points[i].x || points[i].y != other.points[i].y) {
                return false;
            }
        }
        return true;
    }
};

// How many points each element type carries; close-subpath and any other type carry none.
size_t pointCount(int type)
{
    switch (type) {
    case kCGPathElementMoveToPoint:
    case kCGPathElementAddLineToPoint:
        return 1;
    case kCGPathElementAddQuadCurveToPoint:
        return 2;
    case kCGPathElementAddCurveToPoint:
        return 3;
    default:
        return 0;
    }
}

std::vector<Element> elementsOf(CGPathRef path)
{
    std::vector<Element> elements;
    // CGPathApply takes a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the info pointer.
    CGPathApply(path, &elements, [](void* info, const CGPathElement* element) {
        const int type = element->type;
        static_cast<std::vector<Element>*>(info)->push_back(
            {type, std::vector<CGPoint>(element->points, element->points + pointCount(type))});
    });
    return elements;
}

std::vector<Element> elementsOf(const Path& path)
{
    return elementsOf(path.GetCGPath());
}

TEST(Path, LinePointsRoundingToTheLastPointAreDropped)
{
    Path path;
    path.CreateSubpath(10.2, 10.2);
    // Points are compared after rounding. The last point (10.2, 10.2) rounds to (10, 10). (10.4,
    // 9.9) rounds to (10, 10) as well and is dropped, while (11, 10) differs and is kept. The
    // stored points keep their unrounded values.
    path.AddLine(10.4, 9.9);
    EXPECT_EQ(elementsOf(path).size(), 1u);
    path.AddLine(Point{11.0, 10.0});
    const std::vector<Element> expected = {{kCGPathElementMoveToPoint, {{10.2, 10.2}}},
                                           {kCGPathElementAddLineToPoint, {{11.0, 10.0}}}};
    EXPECT_EQ(elementsOf(path), expected);
}

TEST(Path, RoundingIsHalfUpTruncatedTowardZero)
{
    struct Case
    {
        double x;
        bool added;
    };
    // A copy's last point is (0, 0): -0.7 + 0.5 truncates to 0, 0.6 + 0.5 to 1.
    const Case cases[] = {{0.2, false}, {-0.7, false}, {0.49, false}, {0.6, true}, {-1.6, true}};
    Path original;
    original.CreateSubpath(5, 5);
    for (const Case& c : cases) {
        // Each case copies the untouched original, so an earlier case's line never becomes a later
        // case's last point.
        Path copy(original);
        copy.AddLine(c.x, 0.3);
        EXPECT_EQ(elementsOf(copy).size(), c.added ? 2u : 1u) << c.x;
    }
}

TEST(Path, ACopyStartsFromTheOriginPointAndIsIndependent)
{
    Path original;
    original.CreateSubpath(5, 5);
    original.AddLine(8, 5);
    const std::vector<Element> before = elementsOf(original);

    Path copy(original);
    // The original ended at (8, 5), but the copy compares with (0, 0), so (0.2, 0.3) is dropped
    // and (20, 20) is added.
    copy.AddLine(0.2, 0.3);
    EXPECT_EQ(elementsOf(copy), before);
    copy.AddLine(20, 20);
    EXPECT_EQ(elementsOf(copy).size(), before.size() + 1);
    EXPECT_EQ(elementsOf(original), before);

    Path assigned;
    assigned.AddRect(0, 0, 1, 1);
    assigned = original;
    // Self-assignment must leave the path as it was.
    assigned = *&assigned;
    EXPECT_EQ(elementsOf(assigned), before);
    // Closing the assigned path must not show in the original, so assignment shares no mutable
    // path.
    assigned.CloseSubpath();
    EXPECT_EQ(elementsOf(original), before);
}

TEST(Path, ArcDirectionFollowsTheAngles)
{
    constexpr double kQuarter = M_PI / 2;
    Path clockwise;
    // From a quarter turn to zero with the default direction, the arc stays in the positive
    // quadrant. Passing false sends it the long way round, out to -10 on both axes.
    clockwise.AddArc(10, {0, 0}, kQuarter, 0);
    EXPECT_GT(clockwise.GetBounds().origin.x, -0.001);
    EXPECT_GT(clockwise.GetBounds().origin.y, -0.001);

    Path counterClockwise;
    counterClockwise.AddArc(10, {0, 0}, kQuarter, 0, false);
    EXPECT_NEAR(counterClockwise.GetBounds().origin.x, -10, 0.001);
    EXPECT_NEAR(counterClockwise.GetBounds().origin.y, -10, 0.001);
}

TEST(Path, CircleIsAFullArc)
{
    Path path;
    path.AddCircle(20, 30, 5);
    const Rect bounds = path.GetBounds();
    EXPECT_NEAR(bounds.origin.x, 15, 0.001);
    EXPECT_NEAR(bounds.origin.y, 25, 0.001);
    EXPECT_NEAR(bounds.width, 10, 0.001);
    EXPECT_NEAR(bounds.height, 10, 0.001);
    EXPECT_TRUE(path.ContainsPoint({20, 30}));
    // (15.5, 25.5) lies inside the 10 by 10 bounds but about 6.4 from the centre, beyond the
    // radius of 5.
    EXPECT_FALSE(path.ContainsPoint({15.5, 25.5}));
}

TEST(Path, RoundRectRadiusIsClampedOnTheStandardRectangle)
{
    struct Case
    {
        Rect rect;
        double radius;
        CGRect area;
        double corner;
    };
    // The rectangle is normalized and the radius is clamped. A radius of 8 on a 10-wide rectangle
    // becomes 5, half the shorter side. 0 and -3 become 0.1. A width of -10 at x 0 covers -10 to
    // 0, and a height of -30 at y 50 covers 20 to 50.
    const Case cases[] = {
        {{{0, 0}, 10, 40}, 8, {{0, 0}, {10, 40}}, 5},    {{{0, 0}, 10, 40}, 0, {{0, 0}, {10, 40}}, 0.1},
        {{{0, 0}, 10, 40}, -3, {{0, 0}, {10, 40}}, 0.1}, {{{0, 0}, -10, 40}, 8, {{-10, 0}, {10, 40}}, 5},
        {{{5, 50}, 20, -30}, 2, {{5, 20}, {20, 30}}, 2},
    };
    for (const Case& c : cases) {
        Path path;
        path.AddRoundRect(c.rect, c.radius);
        CGMutablePathRef expected = CGPathCreateMutable();
        CGPathAddRoundedRect(expected, nullptr, c.area, c.corner, c.corner);
        EXPECT_EQ(elementsOf(path), elementsOf(expected)) << c.rect.width << " x " << c.rect.height;
        CGPathRelease(expected);
    }
}

TEST(Path, RectWithNegativeSizesCoversTheAreaBetweenItsEdges)
{
    Path path;
    // A width of -4 from x 10 covers 6 to 10, so 7 is inside and 3 is outside.
    path.AddRect(Rect{{10, 0}, -4, 1});
    const Rect bounds = path.GetBounds();
    EXPECT_EQ(bounds.origin.x, 6);
    EXPECT_EQ(bounds.width, 4);
    EXPECT_TRUE(path.ContainsPoint({7, 0.5}));
    EXPECT_FALSE(path.ContainsPoint({3, 0.5}));
}

TEST(Path, ContainsPointUsesTheEvenOddRule)
{
    Path path;
    path.AddRect(0, 0, 10, 10);
    path.AddRect(2, 2, 6, 6);
    EXPECT_TRUE(path.ContainsPoint({1, 1}));
    // (5, 5) lies inside both squares, so the even-odd rule counts two crossings and leaves it
    // out.
    EXPECT_FALSE(path.ContainsPoint({5, 5}));
    EXPECT_FALSE(path.ContainsPoint({11, 5}));
}

TEST(Path, BoundsIncludeControlPointsAndCurrentPointIsTheLastEnd)
{
    Path path;
    EXPECT_TRUE(path.IsEmpty());
    path.CreateSubpath(0, 0);
    path.AddCurve({0, 10}, {10, 10}, {10, 0});
    EXPECT_FALSE(path.IsEmpty());
    const Rect bounds = path.GetBounds();
    // The curve itself only reaches y 7.5, at its middle, so a height of 10 shows the bounds
    // include the control points (0, 10) and (10, 10).
    EXPECT_EQ(bounds.height, 10);
    EXPECT_EQ(bounds.width, 10);
    EXPECT_EQ(path.GetCurrentPoint().x, 10);
    EXPECT_EQ(path.GetCurrentPoint().y, 0);
}

TEST(Path, PathFillerSplitsSubpaths)
{
    CGMutablePathRef source = CGPathCreateMutable();
    CGPathMoveToPoint(source, nullptr, 0, 0);
    CGPathAddLineToPoint(source, nullptr, 1, 2);
    CGPathMoveToPoint(source, nullptr, 5, 5);
    CGPathAddQuadCurveToPoint(source, nullptr, 6, 7, 8, 9);
    CGPathAddCurveToPoint(source, nullptr, 1, 1, 2, 2, 3, 3);
    CGPathCloseSubpath(source);
    // Three subpaths: a line from (0, 0); a closed curve from (5, 5); and a rectangle, which
    // starts its own subpath.
    CGPathAddRect(source, nullptr, CGRectMake(0, 0, 4, 4));

    std::vector<Path> subpaths;
    CGPathApply(source, &subpaths, Path::PathFiller);

    std::vector<Element> all = elementsOf(source);
    CGPathRelease(source);
    ASSERT_EQ(subpaths.size(), 3u);
    std::vector<Element> joined;
    for (const Path& subpath : subpaths) {
        const std::vector<Element> part = elementsOf(subpath);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    // Joined in order, the pieces give back every element of the source, so splitting loses and
    // reorders nothing.
    EXPECT_EQ(joined, all);
    EXPECT_EQ(elementsOf(subpaths[2]).front().type, kCGPathElementMoveToPoint);
}

TEST(Path, PathFillerSkipsUnknownElements)
{
    std::vector<Path> subpaths;
    CGPoint point = {1, 1};
    const CGPathElement unknown = {static_cast<CGPathElementType>(7), &point};
    testing::internal::CaptureStdout();
    // The element's type is none that the filler handles. It prints a notice and adds nothing, yet
    // one empty path is still pushed.
    Path::PathFiller(&subpaths, &unknown);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Unsupported path element type.\n");
    ASSERT_EQ(subpaths.size(), 1u);
    EXPECT_TRUE(subpaths[0].IsEmpty());
}

} // namespace
