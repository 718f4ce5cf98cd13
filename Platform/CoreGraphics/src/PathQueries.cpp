/*
 * Answers questions about a built path: whether it is empty, whether it contains a point, its
 * current point, its bounding box and its elements in turn. Containment replays the path into a
 * throwaway 1 × 1 cairo context and asks cairo's fill test. The bounding box spans every stored
 * point, control points included. A ref that is not a path reads as empty, contains no point, has
 * its current point at zero and a null bounding box, and gives the applier no elements.
 */
#include "PathReplay.h"

#include <algorithm>
#include <cmath>

using CGPlatform::objectOf;
using CGPlatform::Path;

bool CGPathIsEmpty(CGPathRef path)
{
    const Path* p = objectOf<Path>(path);
    // A ref that is not a path counts as empty.
    return !p || p->elements().empty();
}

bool CGPathContainsPoint(CGPathRef path, const CGAffineTransform* m, CGPoint point, bool eoFill)
{
    const Path* p = objectOf<Path>(path);
    if (!p) {
        return false;
    }
    // cairo's fill test is independent of the surface; the path's transform goes on cairo's
    // matrix and the point is taken back through it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cairo = cairo_create(surface);
    bool inside = false;
    cairo_matrix_t transform;
    cairo_matrix_init_identity(&transform);
    if (m) {
        cairo_matrix_init(&transform, m->a, m->b, m->c, m->d, m->tx, m->ty);
    }
    cairo_matrix_t inverse = transform;
    // A transform that cannot be inverted, such as a scale of 0, leaves inside false, so the point
    // is reported outside.
    if (cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS) {
        // The path is replayed through this matrix; the query point is given in the transformed
        // space and goes back through the inverse into the user space where cairo_in_fill tests
        // it.
        cairo_set_matrix(cairo, &transform);
        CGPlatform::replayPath(cairo, *p);
        cairo_set_fill_rule(cairo, eoFill ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        double x = point.x, y = point.y;
        cairo_matrix_transform_point(&inverse, &x, &y);
        inside = cairo_in_fill(cairo, x, y);
    }
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    return inside;
}

CGPoint CGPathGetCurrentPoint(CGPathRef path)
{
    const Path* p = objectOf<Path>(path);
    return p && p->hasCurrentPoint() ? p->currentPoint() : CGPointZero;
}

CGRect CGPathGetBoundingBox(CGPathRef path)
{
    const Path* p = objectOf<Path>(path);
    if (!p || p->elements().empty()) {
        return CGRectNull;
    }
    // Each non-empty path begins with a moveTo, since the other elements need a current point, so
    // at least one point updates low and high.
    CGPoint low{INFINITY, INFINITY};
    CGPoint high{-INFINITY, -INFINITY};
    for (const CGPlatform::PathElement& e : p->elements()) {
        // Control points count as well, so a curve's box can reach past the curve itself.
        for (int i = 0; i < CGPlatform::pointCount(e.type); ++i) {
            low = CGPoint{std::min(low.x, e.points[i].x), std::min(low.y, e.points[i].y)};
            high = CGPoint{std::max(high.x, e.points[i].x), std::max(high.y, e.points[i].y)};
        }
    }
    return CGRectMake(low.x, low.y, high.x - low.x, high.y - low.y);
}

void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function)
{
    const Path* p = objectOf<Path>(path);
    if (!p || !function) {
        return;
    }
    for (const CGPlatform::PathElement& e : p->elements()) {
        // A fresh copy for each element, so an applier that writes through the pointer does not
        // change the stored path.
        CGPoint points[3] = {e.points[0], e.points[1], e.points[2]};
        CGPathElement element{e.type, points};
        function(info, &element);
    }
}
