#pragma once

// What happens at one covered pixel (rules 3 and 4 of RenderPass.h): interpolation, the fragment
// function, the stencil and depth tests and operations, blending and the write mask. The general
// path and the fast path both end here, so they give the same bytes.

#include "Raster/RenderPass.h"
#include "Raster/TriangleSetup.h"

namespace MetalPlatform::Raster {

// One draw of a pass, ready to shade. Pixels passed to it lie inside every attached plane.
struct DrawContext
{
    DrawContext(const RenderPass& pass, const Draw& draw, bool vectorPaths);

    const RenderPass& pass;
    const Draw& draw;
    // Null for a pipeline without a fragment function: its fragments reach the stencil and depth
    // planes but write no colour.
    const FragmentFunction* fragment;
    bool vectorPaths;
};

// e1 and e2: the values of the setup's edges 1 and 2 at the pixel's centre.
void shadePixel(const DrawContext& context, const TriangleSetup& setup, int32_t x, int32_t y, int64_t e1,
                int64_t e2);

} // namespace MetalPlatform::Raster
