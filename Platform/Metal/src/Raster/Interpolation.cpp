/*
 * Interpolates depth and each set varying at a pixel by dividing the two edge values by the
 * triangle's area to get the barycentric weights b1 and b2.
 */
#include "Raster/Interpolation.h"

namespace MetalPlatform::Raster {

namespace {

// The sum is formed strictly left to right. E.g. a0=1, a1=3, a2=5, b1=0.25, b2=0.5 give partial 1
// + 2×0.25 = 1.5, then 1.5 + 4×0.5 = 3.5.
float between(float a0, float a1, float a2, float b1, float b2)
{
    const float d1 = a1 - a0;
    const float d2 = a2 - a0;
    const float partial = a0 + d1 * b1;
    return partial + d2 * b2;
}

} // namespace

Interpolants interpolate(const TriangleSetup& setup, int64_t e1, int64_t e2)
{
    const auto& v = setup.vertices;
    const auto area = static_cast<float>(setup.area);
    const float b1 = static_cast<float>(e1) / area;
    const float b2 = static_cast<float>(e2) / area;
    Interpolants result;
    result.depth = between(v[0].depth, v[1].depth, v[2].depth, b1, b2);
    // Only the first varyingsSet varyings are interpolated; the rest keep their zero initial
    // value.
    for (size_t i = 0; i < setup.varyingsSet; ++i) {
        result.varyings[i] = between(v[0].varyings[i], v[1].varyings[i], v[2].varyings[i], b1, b2);
    }
    return result;
}

} // namespace MetalPlatform::Raster
