#pragma once

#include <CoreGraphics/CGAffineTransform.h>

// Paths are lists of elements that exist without a context. Every transform argument may be NULL
// (no transform); a NULL path is accepted everywhere.
typedef const struct CGPath* CGPathRef;
typedef struct CGPath* CGMutablePathRef;

enum CGPathElementType : int32_t
{
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2,
    kCGPathElementAddCurveToPoint = 3,
    kCGPathElementCloseSubpath = 4,
};

struct CGPathElement
{
    CGPathElementType type;
    // One point for a move or a line, two for a quadratic curve (control, end), three for a cubic
    // one (two controls, end), none for a close.
    CGPoint* points;
};

typedef void (*CGPathApplierFunction)(void* info, const CGPathElement* element);

CF_EXPORT CGMutablePathRef CGPathCreateMutable(void);
CF_EXPORT CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path);
CF_EXPORT CGPathRef CGPathRetain(CGPathRef path);
CF_EXPORT void CGPathRelease(CGPathRef path);

CF_EXPORT void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
// Lines and curves need a current point; without one they add nothing.
CF_EXPORT void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
CF_EXPORT void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx,
                                         CGFloat cpy, CGFloat x, CGFloat y);
CF_EXPORT void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x,
                                     CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
CF_EXPORT void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
// An arc of cubic segments, joined by a line to the current point if there is one. Angles in
// radians from the x axis; a sweep of 2 pi or more is a full circle.
CF_EXPORT void CGPathAddArc(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y,
                            CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
// Corner sizes must not be negative nor more than half the rectangle's sides; otherwise the
// process ends with a message.
CF_EXPORT void CGPathAddRoundedRect(CGMutablePathRef path, const CGAffineTransform* transform, CGRect rect,
                                    CGFloat cornerWidth, CGFloat cornerHeight);
CF_EXPORT void CGPathCloseSubpath(CGMutablePathRef path);

CF_EXPORT bool CGPathIsEmpty(CGPathRef path);
CF_EXPORT bool CGPathContainsPoint(CGPathRef path, const CGAffineTransform* m, CGPoint point, bool eoFill);
// CGPointZero when the path has no current point.
CF_EXPORT CGPoint CGPathGetCurrentPoint(CGPathRef path);
// The box of every point, control points included; CGRectNull for an empty path.
CF_EXPORT CGRect CGPathGetBoundingBox(CGPathRef path);
CF_EXPORT void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function);
