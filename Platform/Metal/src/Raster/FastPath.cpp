/*
 * Recognises two set-up triangles that share a diagonal and together cover an axis-aligned
 * rectangle, and fills such a pair in a single walk over the rectangle's pixels. matchQuad
 * compares subpixel positions exactly to find the shared diagonal and the two remaining corners.
 * fillQuad steps the diagonal's edge function along each row to pick the triangle whose setup
 * shades each pixel through shadePixel.
 */
#include "Raster/FastPath.h"

#include <algorithm>

namespace MetalPlatform::Raster {

namespace {

bool samePosition(const RasterVertex& a, const RasterVertex& b)
{
    return a.x == b.x && a.y == b.y;
}

bool contains(const TriangleSetup& setup, const RasterVertex& vertex)
{
    return std::any_of(setup.vertices.begin(), setup.vertices.end(),
                       [&](const RasterVertex& v) { return samePosition(v, vertex); });
}

// The index of the one vertex of `setup` that `other` lacks, when it shares exactly two.
std::optional<size_t> unsharedVertex(const TriangleSetup& setup, const TriangleSetup& other)
{
    // Two or more vertices missing from `other` give nothing early. With none missing the optional
    // stays empty, so identical triangles also give nothing.
    std::optional<size_t> unshared;
    for (size_t i = 0; i < 3; ++i) {
        if (!contains(other, setup.vertices[i])) {
            if (unshared) {
                return std::nullopt;
            }
            unshared = i;
        }
    }
    return unshared;
}

} // namespace

std::optional<QuadFill> matchQuad(const TriangleSetup& first, const TriangleSetup& second)
{
    const auto firstUnshared = unsharedVertex(first, second);
    const auto secondUnshared = unsharedVertex(second, first);
    if (!firstUnshared || !secondUnshared) {
        return std::nullopt;
    }
    // The shared vertices are the diagonal; the unshared ones are the other two corners.
    const RasterVertex& p = first.vertices[*firstUnshared];
    const RasterVertex& q = second.vertices[*secondUnshared];
    const RasterVertex& d0 = first.vertices[(*firstUnshared + 1) % 3];
    const RasterVertex& d1 = first.vertices[(*firstUnshared + 2) % 3];
    // The unshared corners must take their coordinates crosswise from the diagonal's ends. E.g.
    // with the diagonal from (0,0) to (4,2), p must be (0,2) and q (4,0), or the mirror of this.
    const bool pqCorners = (p.x == d0.x && p.y == d1.y && q.x == d1.x && q.y == d0.y) ||
                           (p.x == d1.x && p.y == d0.y && q.x == d0.x && q.y == d1.y);
    // A diagonal with equal x or equal y would describe a rectangle of zero width or height.
    if (!pqCorners || d0.x == d1.x || d0.y == d1.y) {
        return std::nullopt;
    }
    const auto [left, right] = std::minmax(d0.x, d1.x);
    const auto [top, bottom] = std::minmax(d0.y, d1.y);
    // The subpixel bounds become a half-open pixel range. The unshared vertex's index also names
    // the diagonal, because edges[i] is the edge opposite vertex i.
    return QuadFill{
        {firstPixelFrom(left), firstPixelFrom(top), firstPixelFrom(right), firstPixelFrom(bottom)},
        *firstUnshared};
}

void fillQuad(const DrawContext& context, const TriangleSetup& first, const TriangleSetup& second,
              const QuadFill& quad, const PixelRect& clip)
{
    const PixelRect area = quad.pixels.intersected(clip);
    const Edge& diagonal = first.edges[quad.diagonal];
    for (int32_t y = area.y0; y < area.y1; ++y) {
        const int64_t cy = pixelCentre(y);
        // The edge function is linear, so it is evaluated at the row's first centre and then
        // raised by a × kSubpixelOne per step, one pixel being kSubpixelOne subpixels.
        int64_t onDiagonal = diagonal.at(pixelCentre(area.x0), cy);
        for (int32_t x = area.x0; x < area.x1; ++x, onDiagonal += diagonal.a * kSubpixelOne) {
            const int64_t cx = pixelCentre(x);
            // A centre the diagonal covers belongs to first, and any other centre to second.
            const TriangleSetup& setup = diagonal.covers(onDiagonal) ? first : second;
            // edges[1] and edges[2] of the chosen setup become e1 and e2, the numerators
            // interpolate divides by the area.
            shadePixel(context, setup, x, y, setup.edges[1].at(cx, cy), setup.edges[2].at(cx, cy));
        }
    }
}

} // namespace MetalPlatform::Raster
