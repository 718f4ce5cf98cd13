/*
 * Maps linear progress to eased progress by solving the curve's x for a Bezier parameter, then
 * reading the curve's y at that parameter.
 */
#include "TimingCurve.h"

namespace Pellix {

TimingCurve::TimingCurve(const Point& p0, const Point& p1, const Point& p2, const Point& p3)
    : fCurve{p0, p1, p2, p3}
{}

TimingCurve TimingCurve::Default()
{
    return TimingCurve({0.0, 0.0}, {0.25, 0.1}, {0.25, 1.0}, {1.0, 1.0});
}

double TimingCurve::getTransformedProgress(double progress) const
{
    // Every x is shifted by p0's x, so the solve sees a curve whose start lies at x 0.
    const double originX = fCurve.p0.x;
    const double t = BezierCurve::t(progress - originX, 0.0, fCurve.p1.x - originX, fCurve.p2.x - originX,
                                    fCurve.p3.x - originX);
    return fCurve.evaluate(t).y;
}

} // namespace Pellix
