/*
 * Builds mutable paths as a list of elements, each carrying up to three points already mapped
 * through the caller's optional transform. Path tracks the current point and the start of the open
 * subpath. Line, curve and close calls are dropped until a moveTo has set a current point, and
 * close sends the current point back to the subpath start. The C functions resolve the ref to a
 * Path, transform the points and forward them to the matching member; a copy gets its own element
 * list.
 */
#include "Path.h"

#include "Transform.h"

namespace CGPlatform {

int pointCount(CGPathElementType type)
{
    switch (type) {
    case kCGPathElementMoveToPoint:
    case kCGPathElementAddLineToPoint:
        // A move or a line carries its end point; a quadratic curve adds one control point before
        // it and a cubic curve adds two.
        return 1;
    case kCGPathElementAddQuadCurveToPoint:
        return 2;
    case kCGPathElementAddCurveToPoint:
        return 3;
    case kCGPathElementCloseSubpath:
        break;
    }
    // Close and any other type carry no points; readers use only this many entries of an element's
    // points.
    return 0;
}

CGPoint transformed(const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    return m ? applyTransform(*m, CGPoint{x, y}) : CGPoint{x, y};
}

void Path::moveTo(CGPoint p)
{
    // Each move starts a new subpath, even right after another move; close returns to the latest
    // one.
    fElements.push_back({kCGPathElementMoveToPoint, {p}});
    fHasCurrentPoint = true;
    fCurrentPoint = p;
    fSubpathStart = p;
}

void Path::lineTo(CGPoint p)
{
    // Without a current point, the segment is dropped rather than being started from the origin.
    if (!fHasCurrentPoint) {
        return;
    }
    fElements.push_back({kCGPathElementAddLineToPoint, {p}});
    fCurrentPoint = p;
}

void Path::quadTo(CGPoint control, CGPoint p)
{
    if (!fHasCurrentPoint) {
        return;
    }
    fElements.push_back({kCGPathElementAddQuadCurveToPoint, {control, p}});
    fCurrentPoint = p;
}

void Path::curveTo(CGPoint control1, CGPoint control2, CGPoint p)
{
    if (!fHasCurrentPoint) {
        return;
    }
    fElements.push_back({kCGPathElementAddCurveToPoint, {control1, control2, p}});
    fCurrentPoint = p;
}

void Path::close()
{
    // A close with no current point adds nothing; repeated closes each add an element.
    if (!fHasCurrentPoint) {
        return;
    }
    fElements.push_back({kCGPathElementCloseSubpath, {}});
    // The next segment starts from the subpath's first point: moveTo (0,0), lineTo (5,0), then
    // close leaves the current point at (0,0).
    fCurrentPoint = fSubpathStart;
}

} // namespace CGPlatform

using CGPlatform::objectOf;
using CGPlatform::Path;
using CGPlatform::transformed;

CGMutablePathRef CGPathCreateMutable(void)
{
    return CGPlatform::refTo<CGMutablePathRef>(new Path);
}

CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path)
{
    const Path* original = objectOf<Path>(path);
    // A ref that is not a path gives nullptr.
    return original ? CGPlatform::refTo<CGMutablePathRef>(new Path(*original)) : nullptr;
}

CGPathRef CGPathRetain(CGPathRef path)
{
    return CGPlatform::retainRef(path);
}

void CGPathRelease(CGPathRef path)
{
    CGPlatform::releaseRef(path);
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    if (Path* p = objectOf<Path>(path)) {
        // The transform is applied once, when the point is added; the stored path does not keep
        // the transform.
        p->moveTo(transformed(m, x, y));
    }
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    if (Path* p = objectOf<Path>(path)) {
        p->lineTo(transformed(m, x, y));
    }
}

void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx, CGFloat cpy,
                               CGFloat x, CGFloat y)
{
    if (Path* p = objectOf<Path>(path)) {
        p->quadTo(transformed(m, cpx, cpy), transformed(m, x, y));
    }
}

void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y,
                           CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (Path* p = objectOf<Path>(path)) {
        p->curveTo(transformed(m, cp1x, cp1y), transformed(m, cp2x, cp2y), transformed(m, x, y));
    }
}

void CGPathCloseSubpath(CGMutablePathRef path)
{
    if (Path* p = objectOf<Path>(path)) {
        p->close();
    }
}
