#include "Raster/TriangleSetup.h"

#include <algorithm>
#include <bit>

namespace MetalPlatform::Raster {

namespace {

// The edge from `from` to `to`: E(p) = (to − from) × (p − from), positive to its right on screen
// (y down), where a positive-area triangle has its inside.
Edge edgeBetween(const RasterVertex& from, const RasterVertex& to)
{
    const int64_t dx = to.x - from.x;
    const int64_t dy = to.y - from.y;
    Edge edge;
    edge.a = -dy;
    edge.b = dx;
    edge.c = dy * from.x - dx * from.y;
    // With positive area, a top edge runs in +x along a row and a left edge runs up (−y).
    const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
    edge.bias = topLeft ? 0 : -1;
    return edge;
}

size_t varyingsSet(const std::array<RasterVertex, 3>& vertices)
{
    size_t set = 0;
    for (const RasterVertex& vertex : vertices) {
        for (size_t i = set; i < kVaryingCount; ++i) {
            if (std::bit_cast<uint32_t>(vertex.varyings[i]) != 0) {
                set = i + 1;
            }
        }
    }
    return set;
}

} // namespace

int32_t firstPixelFrom(int64_t coordinate)
{
    // ceil((coordinate − 128) / 256), for either sign.
    const int64_t offset = coordinate - kSubpixelOne / 2;
    const int64_t quotient = offset / kSubpixelOne;
    return static_cast<int32_t>(offset % kSubpixelOne != 0 && offset > 0 ? quotient + 1 : quotient);
}

std::optional<TriangleSetup> setUpTriangle(const RasterTriangle& triangle)
{
    TriangleSetup setup;
    setup.vertices = triangle.vertices;
    setup.flat = triangle.flat;
    const RasterVertex& v0 = setup.vertices[0];
    int64_t area = edgeBetween(v0, setup.vertices[1]).at(setup.vertices[2].x, setup.vertices[2].y);
    if (area == 0) {
        return std::nullopt;
    }
    setup.frontFacing = area > 0;
    if (area < 0) {
        std::swap(setup.vertices[1], setup.vertices[2]);
        area = -area;
    }
    setup.area = area;
    setup.varyingsSet = varyingsSet(setup.vertices);
    const auto& v = setup.vertices;
    setup.edges = {edgeBetween(v[1], v[2]), edgeBetween(v[2], v[0]), edgeBetween(v[0], v[1])};

    const auto [minX, maxX] = std::minmax({v[0].x, v[1].x, v[2].x});
    const auto [minY, maxY] = std::minmax({v[0].y, v[1].y, v[2].y});
    setup.bounds = {firstPixelFrom(minX), firstPixelFrom(minY), firstPixelFrom(maxX + 1),
                    firstPixelFrom(maxY + 1)};
    return setup;
}

} // namespace MetalPlatform::Raster
