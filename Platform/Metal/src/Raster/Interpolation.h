#pragma once

// Interpolation of depth and varyings at a covered pixel (rule 3 of RenderPass.h), in single
// precision: a0 + (a1 − a0) × b1 + (a2 − a0) × b2.

#include "Raster/TriangleSetup.h"

#include <array>

namespace MetalPlatform::Raster {

struct Interpolants
{
    float depth = 0;
    std::array<float, kVaryingCount> varyings{};
};

// e1 and e2: the values of the edges opposite vertices 1 and 2 at the pixel's centre.
Interpolants interpolate(const TriangleSetup& setup, int64_t e1, int64_t e2);

} // namespace MetalPlatform::Raster
