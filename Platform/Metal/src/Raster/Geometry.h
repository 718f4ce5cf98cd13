#pragma once

// Triangles in window space as the vertex stage hands them to the rasterisers.

#include <Metal/platform/Shading.h>

#include <array>
#include <cstdint>

namespace MetalPlatform::Raster {

// Window positions are held in 1/256 pixel.
inline constexpr int kSubpixelBits = 8;
inline constexpr int64_t kSubpixelOne = int64_t{1} << kSubpixelBits;

struct RasterVertex
{
    int64_t x = 0;
    int64_t y = 0;
    float depth = 0;
    std::array<float, kVaryingCount> varyings{};
};

struct RasterTriangle
{
    std::array<RasterVertex, 3> vertices;
    std::array<uint32_t, kFlatCount> flat{};
};

// A rectangle of pixels, [x0, x1) × [y0, y1).
struct PixelRect
{
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    PixelRect intersected(const PixelRect& other) const;
};

} // namespace MetalPlatform::Raster
