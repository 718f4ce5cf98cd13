#pragma once

// The fast path: two triangles that together draw an axis-aligned rectangle, split along one of
// its diagonals, are filled row by row. Every pixel whose centre lies in the rectangle, left and
// top edges included, belongs to exactly one of them, and the diagonal's edge function alone says
// which (the top-left rule gives a centre on the diagonal to one side only). The pixel is then
// shaded with that triangle's setup, as the general path would.

#include "Raster/PixelShading.h"

#include <optional>

namespace MetalPlatform::Raster {

struct QuadFill
{
    // The pixels whose centres lie in the rectangle.
    PixelRect pixels;
    // Which of the first triangle's edges is the diagonal.
    size_t diagonal = 0;
};

// The rectangle the two triangles draw, or nothing when they do not draw one.
std::optional<QuadFill> matchQuad(const TriangleSetup& first, const TriangleSetup& second);

// Shades the rectangle's pixels inside `clip`.
void fillQuad(const DrawContext& context, const TriangleSetup& first, const TriangleSetup& second,
              const QuadFill& quad, const PixelRect& clip);

} // namespace MetalPlatform::Raster
