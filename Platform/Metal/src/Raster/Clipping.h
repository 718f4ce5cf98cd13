#pragma once

// Clipping of a triangle in clip space to the viewport's volume: −w ≤ x ≤ w, −w ≤ y ≤ w and w > 0.

#include <Metal/platform/Shading.h>

#include <array>
#include <cstddef>

namespace MetalPlatform::Raster {

struct ClipVertex
{
    // x, y, z, w in double, so that huge finite coordinates clip without overflow.
    std::array<double, 4> position{};
    std::array<float, kVaryingCount> varyings{};
};

// A convex polygon: each clip plane adds at most one vertex to a triangle.
struct ClipPolygon
{
    static constexpr size_t kCapacity = 3 + 5;
    std::array<ClipVertex, kCapacity> vertices{};
    size_t count = 0;
};

bool insideClipVolume(const ClipVertex& vertex);

// The part of the triangle inside the clip volume, in the triangle's vertex order (empty when
// nothing of it is inside).
ClipPolygon clipTriangle(const std::array<ClipVertex, 3>& triangle);

} // namespace MetalPlatform::Raster
