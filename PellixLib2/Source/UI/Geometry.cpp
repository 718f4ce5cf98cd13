#include "Geometry.h"

#include <cmath>

namespace Pellix {

namespace {

using Rounding = double (*)(double);

double floorOf(double value)
{
    return std::floor(value);
}

double ceilOf(double value)
{
    return std::ceil(value);
}

// Aligns one axis given by its origin and size, with the rules for its low and high edge.
void alignAxis(double& origin, double& size, Rounding low, Rounding high)
{
    const double lo = size < 0.0 ? origin + size : origin;
    const double hi = lo + std::fabs(size);
    const double alignedLo = low(lo);
    if (hi >= alignedLo) {
        origin = alignedLo;
        size = high(hi) - alignedLo;
    } else {
        origin = hi;
        size = alignedLo - hi;
    }
}

} // namespace

double RoundHalfAwayFromZero(double value)
{
    return std::trunc(value + std::copysign(0.49999999999999994, value));
}

void Rect::AlignEdges(AlignmentOptions options)
{
    Rounding low = nullptr;
    Rounding high = nullptr;
    switch (options) {
    case AlignNearest:
        low = high = RoundHalfAwayFromZero;
        break;
    case AlignOutset:
        low = floorOf;
        high = ceilOf;
        break;
    case AlignInset:
        low = ceilOf;
        high = floorOf;
        break;
    default:
        return;
    }
    alignAxis(origin.x, width, low, high);
    alignAxis(origin.y, height, low, high);
}

} // namespace Pellix
