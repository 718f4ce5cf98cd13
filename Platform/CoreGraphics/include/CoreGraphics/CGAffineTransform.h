#pragma once

#include <CoreGraphics/CGGeometry.h>

// x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform
{
    CGFloat a, b, c, d;
    CGFloat tx, ty;
};

CF_EXPORT const CGAffineTransform CGAffineTransformIdentity;

CF_EXPORT CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx,
                                                  CGFloat ty);
// The inverse; the transform unchanged when it cannot be inverted.
CF_EXPORT CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
// t1 applied first, then t2.
CF_EXPORT CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
