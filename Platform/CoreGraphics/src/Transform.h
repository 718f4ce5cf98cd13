#pragma once

#include <CoreGraphics/CGAffineTransform.h>

#include <cairo.h>

namespace CGPlatform {

inline CGPoint applyTransform(const CGAffineTransform& t, CGPoint p)
{
    return CGPoint{t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

// The same transform in cairo's terms.
inline cairo_matrix_t toCairo(const CGAffineTransform& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

inline CGAffineTransform fromCairo(const cairo_matrix_t& m)
{
    return CGAffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

// The bounding box of the rectangle's corners, transformed.
CGRect transformedBounds(const CGAffineTransform& t, CGRect rect);

} // namespace CGPlatform
