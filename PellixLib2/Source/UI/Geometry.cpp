/*
 * Implements Rect's containment, equality, intersection and edge snapping, plus
 * RoundHalfAwayFromZero. Equality and intersection go through edgesOf, so a negative width or
 * height counts as its mirror, while Contains reads origin and size as stored. AlignEdges picks
 * one rounding function for the low edge and one for the high edge, then runs alignAxis on x and
 * then on y, which rewrites each axis in place.
 */
#include "Geometry.h"

#include <algorithm>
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
    // Normalises the axis first: origin 5 and size -3 give lo 2 and hi 5.
    const double lo = size < 0.0 ? origin + size : origin;
    const double hi = lo + std::fabs(size);
    const double alignedLo = low(lo);
    // The rounded low edge can pass the high one: origin 0.2 and size 0.6 under AlignInset give
    // alignedLo 1 above hi 0.8, so the axis becomes origin 0.8, size 0.2.
    if (hi >= alignedLo) {
        origin = alignedLo;
        // Outset example: origin 1.3 and size 2.4 give lo 1.3 and hi 3.7, so origin 1 and size 4 -
        // 1 = 3.
        size = high(hi) - alignedLo;
    } else {
        origin = hi;
        size = alignedLo - hi;
    }
}

// A rectangle's edges with each axis normalised.
struct Edges
{
    double left;
    double top;
    double right;
    double bottom;
};

Edges edgesOf(const Rect& rect)
{
    return {std::min(rect.origin.x, rect.origin.x + rect.width),
            std::min(rect.origin.y, rect.origin.y + rect.height),
            std::max(rect.origin.x, rect.origin.x + rect.width),
            std::max(rect.origin.y, rect.origin.y + rect.height)};
}

bool hasNaN(const Rect& rect)
{
    return std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || std::isnan(rect.width) ||
           std::isnan(rect.height);
}

} // namespace

bool Rect::Contains(const Point& point) const
{
    // Negated comparisons, so a NaN width or height also returns false.
    if (!(width > 0.0) || !(height > 0.0)) {
        return false;
    }
    return origin.x <= point.x && point.x <= origin.x + width && origin.y <= point.y &&
           point.y <= origin.y + height;
}

bool Rect::operator==(const Rect& other) const
{
    // Checked up front because std::min and std::max in edgesOf can drop a NaN operand, which
    // would let a NaN rectangle match a finite one.
    if (hasNaN(*this) || hasNaN(other)) {
        return false;
    }
    const Edges a = edgesOf(*this);
    const Edges b = edgesOf(other);
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

Rect Rect::CopyIntersect(const Rect& other) const
{
    const Edges a = edgesOf(*this);
    const Edges b = edgesOf(other);
    const double left = std::max(a.left, b.left);
    const double top = std::max(a.top, b.top);
    const double right = std::min(a.right, b.right);
    const double bottom = std::min(a.bottom, b.bottom);
    // Strict comparisons: rectangles that share only an edge, such as x 0..10 and 10..20, fall
    // through to the zero rectangle.
    if (left < right && top < bottom) {
        return {{left, top}, right - left, bottom - top};
    }
    return {};
}

double RoundHalfAwayFromZero(double value)
{
    // Examples: 2.5 gives 3, -2.5 gives -3, 0.49999999999999994 gives 0.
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
