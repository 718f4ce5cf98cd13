/*
 * Shades one covered pixel. It interpolates the triangle's values and runs the fragment function
 * if the pipeline has one. It then performs the stencil test, the depth test, the stencil update
 * and the depth write, and finally blends into the colour plane. DrawContext resolves the fragment
 * function once per draw, and its vectorPaths flag chooses between the two blend routines.
 */
#include "Raster/PixelShading.h"

#include "Raster/Blend.h"
#include "Raster/DepthStencil.h"
#include "Raster/Interpolation.h"

#include <cstring>

namespace MetalPlatform::Raster {

namespace {

constexpr Sampler kBilinear{Filter::bilinear};
constexpr Sampler kNearest{Filter::nearest};

// No bounds check is made here: x and y must already lie inside the plane.
uint8_t* elementAt(const Plane& plane, int32_t x, int32_t y, size_t size)
{
    return plane.data + static_cast<size_t>(y) * plane.bytesPerRow + static_cast<size_t>(x) * size;
}

const FragmentFunction* fragmentOf(const Draw& draw)
{
    const auto& record = draw.pipeline.fragmentFunction;
    // Null when the pipeline has no fragment function record or the record's fragment is empty.
    return record && record->fragment ? &record->fragment : nullptr;
}

} // namespace

DrawContext::DrawContext(const RenderPass& pass, const Draw& draw, bool vectorPaths)
    : pass(pass), draw(draw), fragment(fragmentOf(draw)), vectorPaths(vectorPaths)
{}

void shadePixel(const DrawContext& context, const TriangleSetup& setup, int32_t x, int32_t y, int64_t e1,
                int64_t e2)
{
    const Draw& draw = context.draw;
    const Interpolants values = interpolate(setup, e1, e2);
    FragmentOutput color;
    // Without a fragment function, color stays empty, so depth and stencil still run but no colour
    // is written.
    if (context.fragment != nullptr) {
        const FragmentInput input{
            {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, values.depth, 1.0f},
            values.varyings,
            setup.flat,
            draw.fragment.buffers,
            draw.fragment.textures,
            kBilinear,
            kNearest,
            draw.resolver};
        color = (*context.fragment)(input);
        // A fragment output without a value discards the pixel before any stencil or depth work,
        // so not even the stencil changes.
        if (!color) {
            return;
        }
    }

    const RenderPass& pass = context.pass;
    const DepthStencilValues& state = draw.depthStencil;
    const StencilFaceValues& face = setup.frontFacing ? state.front : state.back;
    uint8_t* stencil = pass.stencil.attached() ? elementAt(pass.stencil, x, y, 1) : nullptr;
    bool stencilPassed = true;
    if (stencil != nullptr) {
        // Both sides are masked by readMask first; e.g. reference 0x13 and stored 0x21 under mask
        // 0x0F compare 3 with 1.
        stencilPassed =
            comparePasses(face.compare, draw.stencilReference & face.readMask, *stencil & face.readMask);
    }
    uint8_t* depth = pass.depth.attached() ? elementAt(pass.depth, x, y, sizeof(float)) : nullptr;
    float storedDepth = 0;
    bool depthPassed = true;
    // Depth is read and tested only after the stencil passes. A failed stencil leaves depthPassed
    // true, so the operation below is then stencilFailure.
    if (depth != nullptr && stencilPassed) {
        std::memcpy(&storedDepth, depth, sizeof storedDepth);
        depthPassed = comparePasses(state.depthCompare, values.depth, storedDepth);
    }
    if (stencil != nullptr) {
        // Stencil failure takes precedence over depth failure. The stencil is updated even when
        // the pixel is then rejected.
        const uint32_t operation =
            !stencilPassed ? face.stencilFailure : (!depthPassed ? face.depthFailure : face.depthStencilPass);
        const uint8_t updated =
            applyStencilOperation(operation, *stencil, static_cast<uint8_t>(draw.stencilReference));
        *stencil = throughWriteMask(*stencil, updated, face.writeMask);
    }
    if (!stencilPassed || !depthPassed) {
        return;
    }
    // Depth is written only after both tests pass and only with depthWrite set, so a rejected
    // fragment can change at most the stencil.
    if (depth != nullptr && state.depthWrite) {
        std::memcpy(depth, &values.depth, sizeof values.depth);
    }
    if (color && pass.color.attached()) {
        uint8_t* pixel = elementAt(pass.color, x, y, 4);
        const BlendValues& blend = draw.pipeline.blend;
        if (context.vectorPaths) {
            blendVector(blend, *color, pixel);
        } else {
            blendPortable(blend, *color, pixel);
        }
    }
}

} // namespace MetalPlatform::Raster
