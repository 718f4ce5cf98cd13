#pragma once

// A cubic Bezier curve in the plane, given by its four control points.

#include "UI/Geometry.h"

namespace Pellix {

struct BezierCurve
{
    Point p0;
    Point p1;
    Point p2;
    Point p3;

    // The point at parameter `t` in [0, 1].
    Point evaluate(double t) const;

    // The parameter at which the one-dimensional cubic with control values p0 to p3 reaches `x`, in
    // closed form. A cubic term of zero (a quadratic or linear curve) divides by zero, and a curve
    // whose values do not rise throughout may give NaN.
    static double t(double x, double p0, double p1, double p2, double p3);
};

} // namespace Pellix
