#pragma once

// Triangle setup and coverage (rule 2 of RenderPass.h): exact integer edge functions in 1/256
// pixel, the top-left rule, and the pixels a triangle may cover.

#include "Raster/Geometry.h"

#include <array>
#include <cstdint>
#include <optional>

namespace MetalPlatform::Raster {

// E(p) = a × p.x + b × p.y + c, positive inside; a centre with E + bias ≥ 0 is covered (bias 0
// for a top or left edge, −1 otherwise, so a centre on any other edge is left to its neighbour).
struct Edge
{
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
    int64_t bias = 0;

    int64_t at(int64_t x, int64_t y) const { return a * x + b * y + c; }
    bool covers(int64_t value) const { return value + bias >= 0; }
};

// The centre of pixel (x, y) in 1/256 pixel.
inline int64_t pixelCentre(int32_t coordinate)
{
    return int64_t{coordinate} * kSubpixelOne + kSubpixelOne / 2;
}

// The first pixel whose centre lies at or after `coordinate` (1/256 pixel) along an axis.
int32_t firstPixelFrom(int64_t coordinate);

struct TriangleSetup
{
    // Vertices in an order with positive area; edges[i] lies opposite vertices[i].
    std::array<RasterVertex, 3> vertices;
    std::array<Edge, 3> edges;
    // Twice the triangle's area, in (1/256 pixel)².
    int64_t area = 0;
    bool frontFacing = true;
    std::array<uint32_t, kFlatCount> flat{};
    // The varyings up to the last one a vertex sets: every later one is +0 at each vertex, and so
    // at each pixel, where interpolation would give +0 as well.
    size_t varyingsSet = 0;
    // The pixels whose centres may be covered.
    PixelRect bounds;
};

// Nothing for a triangle of zero area.
std::optional<TriangleSetup> setUpTriangle(const RasterTriangle& triangle);

} // namespace MetalPlatform::Raster
