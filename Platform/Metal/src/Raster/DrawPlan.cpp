/*
 * Turns a draw into a plan once and then rasterises it band by band. planDraw intersects the
 * viewport with the area every attached plane covers, runs the vertex stage and sets up each
 * triangle. When the fast path is on, it also pairs consecutive triangles that form a rectangle.
 * rasteriseDraw only clips the plan to a band and sends each primitive either to the quad filler
 * or to the general triangle rasteriser, so one const plan serves several bands.
 */
#include "Raster/DrawPlan.h"

#include "Raster/TriangleRaster.h"
#include "Raster/VertexStage.h"

#include <limits>

namespace MetalPlatform::Raster {

PixelRect renderArea(const RenderPass& pass)
{
    const Plane* planes[] = {&pass.color, &pass.depth, &pass.stencil};
    constexpr auto kUnbounded = std::numeric_limits<int32_t>::max();
    // The area starts unbounded so that the first attached plane sets it. E.g. a 640×480 colour
    // plane and a 320×240 depth plane give {0, 0, 320, 240}.
    PixelRect area{0, 0, kUnbounded, kUnbounded};
    bool any = false;
    for (const Plane* plane : planes) {
        if (plane->attached()) {
            any = true;
            // Textures are far smaller than 2^31 pixels a side.
            area = area.intersected(
                {0, 0, static_cast<int32_t>(plane->width), static_cast<int32_t>(plane->height)});
        }
    }
    return any ? area : PixelRect{};
}

DrawPlan planDraw(const RenderPass& pass, const Draw& draw, const Options& options)
{
    DrawPlan plan{DrawContext(pass, draw, options.vectorPaths),
                  viewportPixels(draw.viewport).intersected(renderArea(pass)),
                  {}};
    // An empty clip skips the vertex stage entirely and leaves the plan with no primitives.
    if (plan.clip.empty()) {
        return plan;
    }
    std::vector<TriangleSetup> setups;
    for (const RasterTriangle& triangle : runVertexStage(draw)) {
        // Triangles for which setUpTriangle yields nothing are dropped and take no part in
        // pairing.
        if (auto setup = setUpTriangle(triangle)) {
            setups.push_back(*setup);
        }
    }
    for (size_t i = 0; i < setups.size(); ++i) {
        // Pairs are matched greedily in order. If triangles 0 and 1 pair, the pair 1 and 2 is
        // never tried, and an unmatched triangle falls through to the general path alone.
        if (options.fastPath && i + 1 < setups.size()) {
            if (auto quad = matchQuad(setups[i], setups[i + 1])) {
                plan.primitives.push_back({setups[i], setups[i + 1], quad});
                ++i;
                continue;
            }
        }
        plan.primitives.push_back({setups[i], std::nullopt, std::nullopt});
    }
    return plan;
}

void rasteriseDraw(const DrawPlan& plan, const PixelRect& band)
{
    const PixelRect clip = plan.clip.intersected(band);
    if (clip.empty()) {
        return;
    }
    for (const PlannedPrimitive& primitive : plan.primitives) {
        if (primitive.quad) {
            fillQuad(plan.context, primitive.first, *primitive.second, *primitive.quad, clip);
        } else {
            rasteriseTriangle(plan.context, primitive.first, clip);
        }
    }
}

} // namespace MetalPlatform::Raster
