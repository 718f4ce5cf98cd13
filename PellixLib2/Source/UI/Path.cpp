/*
 * Wraps one mutable CoreGraphics path per Path: copying makes an independent mutable copy, and
 * destruction releases it. The builders forward to CoreGraphics, with rectangles standardized and
 * round-rect corners clamped. Only AddLine filters points, comparing the rounded end point with
 * the one last kept by CreateSubpath or AddLine. PathFiller replays a path's elements into one
 * Path per subpath.
 */
#include "Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Pellix {

namespace {

constexpr double kFullCircle = 6.283185307179586;

// The same area with its origin at the minimum corner and sizes not negative.
CGRect Standardized(const Rect& rect)
{
    return CGRectMake(rect.width < 0.0 ? rect.origin.x + rect.width : rect.origin.x,
                      rect.height < 0.0 ? rect.origin.y + rect.height : rect.origin.y, std::fabs(rect.width),
                      std::fabs(rect.height));
}

} // namespace

Path::Path() : fPath(CGPathCreateMutable()) {}

Path::Path(const Path& other) : fPath(CGPathCreateMutableCopy(other.fPath)) {}

Path& Path::operator=(const Path& other)
{
    if (this != &other) {
        // The copy is made before the old path is released, so fPath always holds a live path.
        CGMutablePathRef copy = CGPathCreateMutableCopy(other.fPath);
        CGPathRelease(fPath);
        fPath = copy;
    }
    return *this;
}

Path::~Path()
{
    CGPathRelease(fPath);
}

Path::RoundedPoint Path::Rounded(double x, double y)
{
    // Adds 0.5 and truncates, so (2.4, 2.5) becomes (2, 3).
    return {static_cast<int32_t>(x + 0.5), static_cast<int32_t>(y + 0.5)};
}

void Path::CreateSubpath(double x, double y)
{
    fLastPoint = Rounded(x, y);
    CGPathMoveToPoint(fPath, nullptr, x, y);
}

void Path::CreateSubpath(const Point& point)
{
    CreateSubpath(point.x, point.y);
}

void Path::AddLine(double x, double y)
{
    const RoundedPoint rounded = Rounded(x, y);
    // Example: after a move to (10.2, 5.4), which rounds to (10, 5), a line to (10.4, 4.6) also
    // rounds to (10, 5) and is dropped. Curves, arcs and rectangles leave fLastPoint as it was.
    if (rounded == fLastPoint) {
        return;
    }
    fLastPoint = rounded;
    CGPathAddLineToPoint(fPath, nullptr, x, y);
}

void Path::AddLine(const Point& point)
{
    AddLine(point.x, point.y);
}

void Path::AddCurve(const Point& control1, const Point& control2, const Point& end)
{
    CGPathAddCurveToPoint(fPath, nullptr, control1.x, control1.y, control2.x, control2.y, end.x, end.y);
}

void Path::AddArc(double radius, const Point& centre, double start, double end)
{
    AddArc(radius, centre, start, end, end < start);
}

void Path::AddArc(double radius, const Point& centre, double start, double end, bool clockwise)
{
    // CGPathAddArc first draws a straight line from the current point to the arc's start when the
    // path has a current point.
    CGPathAddArc(fPath, nullptr, centre.x, centre.y, radius, start, end, clockwise);
}

void Path::AddCircle(double centreX, double centreY, double radius)
{
    // kFullCircle is 2π radians.
    AddArc(radius, {centreX, centreY}, 0.0, kFullCircle, true);
}

void Path::AddRect(double x, double y, double width, double height)
{
    // Passed as given, without Standardized.
    CGPathAddRect(fPath, nullptr, CGRectMake(x, y, width, height));
}

void Path::AddRect(const Rect& rect)
{
    CGPathAddRect(fPath, nullptr, Standardized(rect));
}

void Path::AddRoundRect(const Rect& rect, double radius)
{
    const CGRect area = Standardized(rect);
    // Keeps the radius within what CGPathAddRoundedRect accepts. A 40 by 10 rect with radius 8
    // gets 5, radius 0 gets 0.1, and a rect with a zero side gets 0.
    const double corner = std::min(std::max(radius, 0.1), 0.5 * std::min(area.size.width, area.size.height));
    CGPathAddRoundedRect(fPath, nullptr, area, corner, corner);
}

void Path::CloseSubpath()
{
    CGPathCloseSubpath(fPath);
}

bool Path::IsEmpty() const
{
    return CGPathIsEmpty(fPath);
}

bool Path::ContainsPoint(const Point& point) const
{
    return CGPathContainsPoint(fPath, nullptr, CGPointMake(point.x, point.y), true);
}

Point Path::GetCurrentPoint() const
{
    const CGPoint current = CGPathGetCurrentPoint(fPath);
    return {current.x, current.y};
}

Rect Path::GetBounds() const
{
    const CGRect bounds = CGPathGetBoundingBox(fPath);
    return {{bounds.origin.x, bounds.origin.y}, bounds.size.width, bounds.size.height};
}

CGPathRef Path::GetCGPath() const
{
    // Still owned by this Path, and released when the Path is destroyed or assigned to.
    return fPath;
}

void Path::PathFiller(void* info, const CGPathElement* element)
{
    auto& subpaths = *static_cast<std::vector<Path>*>(info);
    // A new Path starts at each move-to, and also when the first element is not a move-to, so no
    // element is lost.
    if (element->type == kCGPathElementMoveToPoint || subpaths.empty()) {
        subpaths.emplace_back();
    }
    CGMutablePathRef target = subpaths.back().fPath;
    // Elements are replayed straight into CoreGraphics, so AddLine's rounding filter does not
    // apply to the split paths.
    const CGPoint* p = element->points;
    switch (element->type) {
    case kCGPathElementMoveToPoint:
        CGPathMoveToPoint(target, nullptr, p[0].x, p[0].y);
        break;
    case kCGPathElementAddLineToPoint:
        CGPathAddLineToPoint(target, nullptr, p[0].x, p[0].y);
        break;
    case kCGPathElementAddQuadCurveToPoint:
        CGPathAddQuadCurveToPoint(target, nullptr, p[0].x, p[0].y, p[1].x, p[1].y);
        break;
    case kCGPathElementAddCurveToPoint:
        CGPathAddCurveToPoint(target, nullptr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        break;
    case kCGPathElementCloseSubpath:
        CGPathCloseSubpath(target);
        break;
    default:
        std::printf("Unsupported path element type.\n");
        break;
    }
}

} // namespace Pellix
