/*
 * Builds, inverts and concatenates affine transforms stored as a, b, c, d, tx, ty. They map (x, y)
 * to (a x + c y + tx, b x + d y + ty).
 */
#include <CoreGraphics/CGAffineTransform.h>

const CGAffineTransform CGAffineTransformIdentity = {1, 0, 0, 1, 0, 0};

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty)
{
    return CGAffineTransform{a, b, c, d, tx, ty};
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t)
{
    CGFloat determinant = t.a * t.d - t.b * t.c;
    // A singular transform, such as a scale by (0, 1), has no inverse and comes back unchanged.
    if (determinant == 0) {
        return t;
    }
    return CGAffineTransform{t.d / determinant,
                             -t.b / determinant,
                             -t.c / determinant,
                             t.a / determinant,
                             (t.c * t.ty - t.d * t.tx) / determinant,
                             (t.b * t.tx - t.a * t.ty) / determinant};
}

// The result applies t1 first and then t2. For a translation by (5, 0) followed by a scale by 2,
// tx becomes 5 * 2 + 0 = 10.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2)
{
    return CGAffineTransform{t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
                             t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
                             t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
