/*
 * Turns a draw into window-space triangles: the vertex function runs once per vertex, triangles
 * with a non-finite position are dropped, and the rest map straight to window positions in 1/256
 * pixel or are first clipped in clip space and fanned out. The viewport checks bound every window
 * position, keeping later edge arithmetic within 64 bits.
 */
#include "Raster/VertexStage.h"

#include "Raster/Clipping.h"

#include <algorithm>
#include <cmath>

namespace MetalPlatform::Raster {

namespace {

// Window coordinates stay within ±2^20 pixels, so edge functions in 1/256 pixel fit in 64 bits.
constexpr double kWindowLimit = 1 << 20;

// Edges are checked rather than width, so a negative width passes and a far edge past the limit
// fails: x = 2^20 − 10 with width 100 is rejected.
bool usable(const Viewport& viewport)
{
    const double values[] = {viewport.x,      viewport.y,     viewport.width,
                             viewport.height, viewport.znear, viewport.zfar};
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) {
        return false;
    }
    const double edges[] = {viewport.x, viewport.y, viewport.x + viewport.width,
                            viewport.y + viewport.height};
    return std::all_of(std::begin(edges), std::end(edges),
                       [](double v) { return std::fabs(v) <= kWindowLimit; });
}

bool finite(const VertexOutput& vertex)
{
    return std::all_of(vertex.position.begin(), vertex.position.end(),
                       [](float v) { return std::isfinite(v); });
}

ClipVertex clipVertex(const VertexOutput& vertex)
{
    ClipVertex result;
    for (size_t i = 0; i < 4; ++i) {
        result.position[i] = vertex.position[i];
    }
    result.varyings = vertex.varyings;
    return result;
}

RasterVertex windowVertex(const ClipVertex& vertex, const Viewport& viewport)
{
    const auto& [x, y, z, w] = vertex.position;
    const double ndcX = std::clamp(x / w, -1.0, 1.0);
    const double ndcY = std::clamp(y / w, -1.0, 1.0);
    // Window y grows downward: ndc y = 1 lands on viewport.y, −1 on viewport.y + height.
    const double windowX = viewport.x + (ndcX + 1.0) / 2.0 * viewport.width;
    const double windowY = viewport.y + (1.0 - ndcY) / 2.0 * viewport.height;
    RasterVertex result;
    // llround takes halves away from zero; window x 10.5 becomes 2688.
    result.x = std::llround(windowX * kSubpixelOne);
    result.y = std::llround(windowY * kSubpixelOne);
    // Depth is worked out in double and rounded to float once.
    result.depth = static_cast<float>(viewport.znear + z / w * (viewport.zfar - viewport.znear));
    result.varyings = vertex.varyings;
    return result;
}

// A triangle wholly inside keeps its vertex order; otherwise the clipped polygon is fanned from
// its first vertex into count − 2 triangles, none if fewer than three vertices remain, each with
// the original flat values.
void appendClipped(const std::array<ClipVertex, 3>& triangle, const std::array<uint32_t, kFlatCount>& flat,
                   const Viewport& viewport, std::vector<RasterTriangle>& out)
{
    if (std::all_of(triangle.begin(), triangle.end(), insideClipVolume)) {
        RasterTriangle result;
        for (size_t i = 0; i < 3; ++i) {
            result.vertices[i] = windowVertex(triangle[i], viewport);
        }
        result.flat = flat;
        out.push_back(result);
        return;
    }
    const ClipPolygon polygon = clipTriangle(triangle);
    for (size_t i = 1; i + 1 < polygon.count; ++i) {
        RasterTriangle result;
        result.vertices = {windowVertex(polygon.vertices[0], viewport),
                           windowVertex(polygon.vertices[i], viewport),
                           windowVertex(polygon.vertices[i + 1], viewport)};
        result.flat = flat;
        out.push_back(result);
    }
}

} // namespace

// Example: x = 0.5, width 3 gives columns ceil(0) = 0 up to ceil(3) = 3 exclusive, whose centres
// 0.5, 1.5, 2.5 lie in [0.5, 3.5); min and max accept a negative width or height.
PixelRect viewportPixels(const Viewport& viewport)
{
    if (!usable(viewport)) {
        return {};
    }
    // Pixel centres (i + 0.5) in [start, end): i from ceil(start − 0.5) to ceil(end − 0.5) − 1.
    const double left = std::min(viewport.x, viewport.x + viewport.width);
    const double right = std::max(viewport.x, viewport.x + viewport.width);
    const double top = std::min(viewport.y, viewport.y + viewport.height);
    const double bottom = std::max(viewport.y, viewport.y + viewport.height);
    return {static_cast<int32_t>(std::ceil(left - 0.5)), static_cast<int32_t>(std::ceil(top - 0.5)),
            static_cast<int32_t>(std::ceil(right - 0.5)), static_cast<int32_t>(std::ceil(bottom - 0.5))};
}

std::vector<RasterTriangle> runVertexStage(const Draw& draw)
{
    std::vector<RasterTriangle> triangles;
    const auto& function = draw.pipeline.vertexFunction;
    if (draw.primitiveType != kPrimitiveTriangle || !function || !function->vertex ||
        !usable(draw.viewport)) {
        return triangles;
    }
    const std::span<const BufferView> buffers(draw.vertex.buffers);
    // Vertices go in threes from vertexStart; a remainder is ignored, so 7 vertices give 2
    // triangles.
    const uint32_t triangleCount = draw.vertexCount / 3;
    triangles.reserve(triangleCount);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        std::array<ClipVertex, 3> clip;
        std::array<uint32_t, kFlatCount> flat{};
        bool keep = true;
        for (uint32_t i = 0; i < 3; ++i) {
            // Ids are absolute: vertexStart 6 gives the second triangle ids 9, 10, 11.
            const uint32_t id = draw.vertexStart + t * 3 + i;
            const VertexOutput out = function->vertex(VertexInput{id, buffers});
            keep = keep && finite(out);
            clip[i] = clipVertex(out);
            if (i == 0) {
                flat = out.flat;
            }
        }
        if (keep) {
            appendClipped(clip, flat, draw.viewport, triangles);
        }
    }
    return triangles;
}

} // namespace MetalPlatform::Raster
