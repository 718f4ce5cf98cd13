#include "BezierCurve.h"

#include <cmath>

namespace Pellix {

namespace {

// The cube root of 2: the closed form's constant factor.
constexpr double kCubeRootOfTwo = 1.2599210498948732;

} // namespace

Point BezierCurve::evaluate(double t) const
{
    const double s = 1.0 - t;
    const double w0 = s * s * s;
    const double w1 = 3.0 * s * s * t;
    const double w2 = 3.0 * s * t * t;
    const double w3 = t * t * t;
    return {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
}

double BezierCurve::t(double x, double p0, double p1, double p2, double p3)
{
    // a3 t^3 + a2 t^2 + a1 t + a0 = 0
    const double a3 = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
    const double a2 = 3.0 * (p0 - 2.0 * p1 + p2);
    const double a1 = 3.0 * (p1 - p0);
    const double a0 = p0 - x;
    const double delta0 = a2 * a2 - 3.0 * a3 * a1;
    const double delta1 = 2.0 * a2 * a2 * a2 - 9.0 * a3 * a2 * a1 + 27.0 * a3 * a3 * a0;
    // A real power, so that a negative radicand gives NaN rather than the real cube root.
    const double root =
        std::pow(delta1 + std::sqrt(delta1 * delta1 - 4.0 * delta0 * delta0 * delta0), 1.0 / 3.0);
    return -(a2 + root / kCubeRootOfTwo + kCubeRootOfTwo * delta0 / root) / (3.0 * a3);
}

} // namespace Pellix
