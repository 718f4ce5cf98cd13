#include "Raster/Clipping.h"

#include <algorithm>

namespace MetalPlatform::Raster {

namespace {

// Below this w a vertex is behind the eye for the purpose of the divide.
constexpr double kMinimumW = 1e-12;

constexpr size_t kPlaneCount = 5;

// Signed distance to a clip plane, non-negative inside.
double distance(const ClipVertex& vertex, size_t plane)
{
    const auto& [x, y, z, w] = vertex.position;
    switch (plane) {
    case 0:
        return w - x;
    case 1:
        return w + x;
    case 2:
        return w - y;
    case 3:
        return w + y;
    default:
        return w - kMinimumW;
    }
}

ClipVertex between(const ClipVertex& from, const ClipVertex& to, double t)
{
    ClipVertex result;
    for (size_t i = 0; i < 4; ++i) {
        result.position[i] = from.position[i] + (to.position[i] - from.position[i]) * t;
    }
    const auto tf = static_cast<float>(t);
    for (size_t i = 0; i < kVaryingCount; ++i) {
        result.varyings[i] = from.varyings[i] + (to.varyings[i] - from.varyings[i]) * tf;
    }
    return result;
}

// Puts a computed intersection exactly on its plane.
ClipVertex onPlane(ClipVertex vertex, size_t plane)
{
    auto& [x, y, z, w] = vertex.position;
    switch (plane) {
    case 0:
        x = w;
        break;
    case 1:
        x = -w;
        break;
    case 2:
        y = w;
        break;
    case 3:
        y = -w;
        break;
    default:
        w = std::max(w, kMinimumW);
        break;
    }
    return vertex;
}

ClipPolygon clipToPlane(const ClipPolygon& polygon, size_t plane)
{
    ClipPolygon result;
    for (size_t i = 0; i < polygon.count; ++i) {
        const ClipVertex& current = polygon.vertices[i];
        const ClipVertex& next = polygon.vertices[(i + 1) % polygon.count];
        const double dCurrent = distance(current, plane);
        const double dNext = distance(next, plane);
        // Rounding can leave intersection points on either side of a later plane; the guards keep
        // such a polygon within its capacity.
        if (dCurrent >= 0 && result.count < ClipPolygon::kCapacity) {
            result.vertices[result.count++] = current;
        }
        if ((dCurrent >= 0) != (dNext >= 0) && result.count < ClipPolygon::kCapacity) {
            // From the inside vertex, so that a huge outside coordinate does not cancel the inside one.
            const bool fromCurrent = dCurrent >= 0;
            const ClipVertex& inside = fromCurrent ? current : next;
            const ClipVertex& outside = fromCurrent ? next : current;
            const double dInside = fromCurrent ? dCurrent : dNext;
            const double dOutside = fromCurrent ? dNext : dCurrent;
            result.vertices[result.count++] =
                onPlane(between(inside, outside, dInside / (dInside - dOutside)), plane);
        }
    }
    return result;
}

} // namespace

bool insideClipVolume(const ClipVertex& vertex)
{
    for (size_t plane = 0; plane < kPlaneCount; ++plane) {
        if (!(distance(vertex, plane) >= 0)) {
            return false;
        }
    }
    return true;
}

ClipPolygon clipTriangle(const std::array<ClipVertex, 3>& triangle)
{
    ClipPolygon polygon;
    for (const ClipVertex& vertex : triangle) {
        polygon.vertices[polygon.count++] = vertex;
    }
    for (size_t plane = 0; plane < kPlaneCount && polygon.count > 0; ++plane) {
        polygon = clipToPlane(polygon, plane);
    }
    return polygon;
}

} // namespace MetalPlatform::Raster
