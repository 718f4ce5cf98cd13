/*
 * Defines the rectangle constants and the basic rectangle functions. A null rectangle is marked by
 * an infinite origin, which CGRectIsNull tests for. Standardizing makes negative sizes positive by
 * moving the origin. transformedBounds maps a rectangle's corners through a transform and returns
 * their bounding box.
 */
#include <CoreGraphics/CGAffineTransform.h>

#include "Transform.h"

#include <algorithm>
#include <cmath>

const CGRect CGRectNull = {{INFINITY, INFINITY}, {0, 0}};
const CGRect CGRectZero = {{0, 0}, {0, 0}};
const CGPoint CGPointZero = {0, 0};

CGRect CGRectStandardize(CGRect rect)
{
    if (CGRectIsNull(rect)) {
        return CGRectNull;
    }
    if (rect.size.width < 0) {
        // With origin x 10 and width −4, the result is origin 6 and width 4: the same span, [6,
        // 10].
        rect.origin.x += rect.size.width;
        rect.size.width = -rect.size.width;
    }
    if (rect.size.height < 0) {
        rect.origin.y += rect.size.height;
        rect.size.height = -rect.size.height;
    }
    return rect;
}

bool CGRectIsNull(CGRect rect)
{
    return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

bool CGRectEqualToRect(CGRect a, CGRect b)
{
    if (CGRectIsNull(a) || CGRectIsNull(b)) {
        // Two null rectangles equal each other whatever their sizes; a null rectangle never equals
        // one that is not null.
        return CGRectIsNull(a) && CGRectIsNull(b);
    }
    // Compared after standardizing, so (10, 0, −4, 2) equals (6, 0, 4, 2).
    const CGRect p = CGRectStandardize(a);
    const CGRect q = CGRectStandardize(b);
    return p.origin.x == q.origin.x && p.origin.y == q.origin.y && p.size.width == q.size.width &&
           p.size.height == q.size.height;
}

namespace CGPlatform {

CGRect transformedBounds(const CGAffineTransform& t, CGRect rect)
{
    if (CGRectIsNull(rect)) {
        return rect;
    }
    const CGFloat xs[] = {rect.origin.x, rect.origin.x + rect.size.width};
    const CGFloat ys[] = {rect.origin.y, rect.origin.y + rect.size.height};
    CGPoint low{INFINITY, INFINITY};
    CGPoint high{-INFINITY, -INFINITY};
    for (CGFloat x : xs) {
        for (CGFloat y : ys) {
            CGPoint p = applyTransform(t, CGPoint{x, y});
            low = CGPoint{std::min(low.x, p.x), std::min(low.y, p.y)};
            high = CGPoint{std::max(high.x, p.x), std::max(high.y, p.y)};
        }
    }
    // Under a rotation the box can grow: a unit square turned by 45° gives a box about 1.414 wide.
    return CGRectMake(low.x, low.y, high.x - low.x, high.y - low.y);
}

} // namespace CGPlatform
