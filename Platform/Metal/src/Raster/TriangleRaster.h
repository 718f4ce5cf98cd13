#pragma once

// The general path: every pixel centre in a triangle's bounds tested against its three edges.

#include "Raster/PixelShading.h"

namespace MetalPlatform::Raster {

// Shades the pixels of the triangle inside `clip`.
void rasteriseTriangle(const DrawContext& context, const TriangleSetup& setup, const PixelRect& clip);

} // namespace MetalPlatform::Raster
