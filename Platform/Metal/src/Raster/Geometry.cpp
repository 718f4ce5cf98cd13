/*
 * Intersects two half-open pixel rectangles by taking the larger lower bounds and the smaller
 * upper bounds; disjoint inputs give a rectangle that empty() reports as empty.
 */
#include "Raster/Geometry.h"

#include <algorithm>

namespace MetalPlatform::Raster {

PixelRect PixelRect::intersected(const PixelRect& other) const
{
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
}

} // namespace MetalPlatform::Raster
