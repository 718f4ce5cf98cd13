// Rectangles, arcs and rounded rectangles, made of the path's own elements.

#include "Path.h"

#include <cmath>

using CGPlatform::objectOf;
using CGPlatform::Path;
using CGPlatform::transformed;

namespace {

// A cubic Bezier's control distance for a quarter circle of radius 1.
const CGFloat kQuarterControl = 0.5522847498307936;

// Adds a closed four-sided subpath starting at the minimum corner, with each corner mapped through
// m. Standardizing first makes (4, 6, -3, -4) start at the same corner as (1, 2, 3, 4).
void addRect(Path& path, const CGAffineTransform* m, CGRect rect)
{
    rect = CGRectStandardize(rect);
    CGFloat x0 = rect.origin.x, y0 = rect.origin.y;
    CGFloat x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    path.moveTo(transformed(m, x0, y0));
    path.lineTo(transformed(m, x1, y0));
    path.lineTo(transformed(m, x1, y1));
    path.lineTo(transformed(m, x0, y1));
    path.close();
}

// A quarter ellipse from `from` to `to` whose tangents meet at `corner`.
void addCorner(Path& path, const CGAffineTransform* m, CGPoint from, CGPoint corner, CGPoint to)
{
    // Each control point lies kQuarterControl of the way from its end point toward the corner, so
    // equal legs give an approximate circular quarter and unequal legs an elliptical one.
    CGPoint control1{from.x + kQuarterControl * (corner.x - from.x),
                     from.y + kQuarterControl * (corner.y - from.y)};
    CGPoint control2{to.x + kQuarterControl * (corner.x - to.x), to.y + kQuarterControl * (corner.y - to.y)};
    path.curveTo(transformed(m, control1.x, control1.y), transformed(m, control2.x, control2.y),
                 transformed(m, to.x, to.y));
}

} // namespace

void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect)
{
    // A reference that is not a Path adds nothing.
    if (Path* p = objectOf<Path>(path)) {
        addRect(*p, m, rect);
    }
}

void CGPathAddArc(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y, CGFloat radius,
                  CGFloat startAngle, CGFloat endAngle, bool clockwise)
{
    Path* p = objectOf<Path>(path);
    if (!p) {
        return;
    }
    // Counterclockwise the angle grows from start to end, clockwise it falls; a difference of a
    // full turn or more in either order is one full turn.
    const CGFloat turn = 2 * M_PI;
    CGFloat sweep;
    // Example: start 0 and end 3π gives a full turn either way. Counterclockwise from 0 to -π/2
    // gives fmod(-π/2) = -π/2, which is then raised to 3π/2.
    if (std::fabs(endAngle - startAngle) >= turn) {
        sweep = turn;
    } else {
        sweep = std::fmod(clockwise ? startAngle - endAngle : endAngle - startAngle, turn);
        if (sweep < 0) {
            sweep += turn;
        }
    }
    // From here the sign of sweep carries the direction, so the segment angles below fall when
    // clockwise.
    if (clockwise) {
        sweep = -sweep;
    }
    auto pointAt = [&](CGFloat angle) {
        return CGPoint{x + radius * std::cos(angle), y + radius * std::sin(angle)};
    };
    CGPoint start = pointAt(startAngle);
    // Joins an existing subpath with a straight line to the arc's start; otherwise the arc starts
    // a new subpath there.
    if (p->hasCurrentPoint()) {
        p->lineTo(transformed(m, start.x, start.y));
    } else {
        p->moveTo(transformed(m, start.x, start.y));
    }
    // One cubic per quarter turn or part of one, so a sweep of π gives 2 and 1.2π gives 3. The
    // epsilon keeps an exact multiple from rounding up to an extra segment. A zero sweep adds only
    // the start point.
    int segments = static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9));
    for (int i = 0; i < segments; ++i) {
        CGFloat a0 = startAngle + sweep * i / segments;
        CGFloat a1 = startAngle + sweep * (i + 1) / segments;
        // The arc control distance 4/3·tan(θ/4)·radius is about 0.5523·radius for a quarter turn,
        // the same constant addCorner uses. It is negative when the sweep is clockwise, which
        // turns the tangents around.
        CGFloat k = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * radius;
        CGPoint p0 = pointAt(a0);
        CGPoint p1 = pointAt(a1);
        // The controls step along the tangent (-sin, cos): forward from p0 and backward from p1.
        CGPoint c0{p0.x - k * std::sin(a0), p0.y + k * std::cos(a0)};
        CGPoint c1{p1.x + k * std::sin(a1), p1.y - k * std::cos(a1)};
        p->curveTo(transformed(m, c0.x, c0.y), transformed(m, c1.x, c1.y), transformed(m, p1.x, p1.y));
    }
}

void CGPathAddRoundedRect(CGMutablePathRef path, const CGAffineTransform* transform, CGRect rect,
                          CGFloat cornerWidth, CGFloat cornerHeight)
{
    rect = CGRectStandardize(rect);
    // Checked before the reference is resolved, so a bad corner size is fatal even for a null
    // path. The negated form also catches NaN sizes.
    if (!(cornerWidth >= 0 && cornerHeight >= 0 && 2 * cornerWidth <= rect.size.width &&
          2 * cornerHeight <= rect.size.height)) {
        CFPlatform::fatal("CGPathAddRoundedRect",
                          "corner size is negative or larger than half the rectangle");
    }
    Path* p = objectOf<Path>(path);
    if (!p) {
        return;
    }
    // A zero corner in either direction leaves nothing to round, so the shape is the plain
    // rectangle.
    if (cornerWidth == 0 || cornerHeight == 0) {
        addRect(*p, transform, rect);
        return;
    }
    CGFloat x0 = rect.origin.x, y0 = rect.origin.y;
    CGFloat x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    CGFloat w = cornerWidth, h = cornerHeight;
    // Goes around from just after the minimum corner. Each straight edge stops w or h short of a
    // corner, and addCorner rounds that corner, so the last corner ends at the start point before
    // the close.
    p->moveTo(transformed(transform, x0 + w, y0));
    p->lineTo(transformed(transform, x1 - w, y0));
    addCorner(*p, transform, {x1 - w, y0}, {x1, y0}, {x1, y0 + h});
    p->lineTo(transformed(transform, x1, y1 - h));
    addCorner(*p, transform, {x1, y1 - h}, {x1, y1}, {x1 - w, y1});
    p->lineTo(transformed(transform, x0 + w, y1));
    addCorner(*p, transform, {x0 + w, y1}, {x0, y1}, {x0, y1 - h});
    p->lineTo(transformed(transform, x0, y0 + h));
    addCorner(*p, transform, {x0, y0 + h}, {x0, y0}, {x0 + w, y0});
    p->close();
}
