/*
 * Walks a Path's elements in order and issues the matching cairo path calls, keeping its own
 * current point because a quadratic element needs its start point to become a cubic. A close puts
 * that point back at the last move's point, the same point cairo then uses as its current point.
 */
#include "PathReplay.h"

namespace CGPlatform {

void replayPath(cairo_t* cairo, const Path& path)
{
    CGPoint current{0, 0};
    CGPoint subpathStart{0, 0};
    for (const PathElement& e : path.elements()) {
        const CGPoint* p = e.points;
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(cairo, p[0].x, p[0].y);
            subpathStart = p[0];
            current = p[0];
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(cairo, p[0].x, p[0].y);
            current = p[0];
            break;
        case kCGPathElementAddQuadCurveToPoint:
            // Each cubic control point lies two thirds of the way from an end point toward the
            // quadratic control. Example: from (0,0) with control (3,3) to (6,0) this gives (2,2)
            // and (4,2).
            cairo_curve_to(cairo, current.x + 2.0 / 3.0 * (p[0].x - current.x),
                           current.y + 2.0 / 3.0 * (p[0].y - current.y),
                           p[1].x + 2.0 / 3.0 * (p[0].x - p[1].x), p[1].y + 2.0 / 3.0 * (p[0].y - p[1].y),
                           p[1].x, p[1].y);
            current = p[1];
            break;
        case kCGPathElementAddCurveToPoint:
            cairo_curve_to(cairo, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            current = p[2];
            break;
        case kCGPathElementCloseSubpath:
            cairo_close_path(cairo);
            current = subpathStart;
            break;
        }
    }
}

} // namespace CGPlatform
