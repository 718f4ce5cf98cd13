#pragma once

// A draw prepared for rasterising: its triangles set up, consecutive pairs that draw a rectangle
// marked for the fast path, and the pixels it may touch.

#include "Raster/FastPath.h"
#include "Raster/PixelShading.h"

#include <optional>
#include <vector>

namespace MetalPlatform::Raster {

struct PlannedPrimitive
{
    TriangleSetup first;
    // Set with `quad` when the fast path fills the pair.
    std::optional<TriangleSetup> second;
    std::optional<QuadFill> quad;
};

struct DrawPlan
{
    DrawContext context;
    // The viewport's pixels inside the render area.
    PixelRect clip;
    std::vector<PlannedPrimitive> primitives;
};

// The pixels every attached plane holds (empty when none is attached).
PixelRect renderArea(const RenderPass& pass);

DrawPlan planDraw(const RenderPass& pass, const Draw& draw, const Options& options);

// Shades the draw's pixels inside `band`.
void rasteriseDraw(const DrawPlan& plan, const PixelRect& band);

} // namespace MetalPlatform::Raster
