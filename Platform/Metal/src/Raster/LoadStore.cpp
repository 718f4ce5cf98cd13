/*
 * Applies a pass's load actions before drawing and its store actions after it. A clear load fills
 * each attached plane with its clear value. A don't-care action, on load or store, fills the plane
 * with a fixed poison: a colour constant, a quiet NaN depth or the stencil constant. A load action
 * that is neither leaves the contents as they were. Every write goes through fill, which skips
 * planes that are not attached.
 */
#include "Raster/LoadStore.h"

#include "Raster/Blend.h"

#include <cstring>
#include <limits>

namespace MetalPlatform::Raster {

namespace {

// Writes one element of `size` bytes over every element of the plane.
void fill(const Plane& plane, const void* element, size_t size)
{
    if (!plane.attached()) {
        return;
    }
    for (uint32_t y = 0; y < plane.height; ++y) {
        // Rows are addressed through bytesPerRow, so any bytes past width × size in a row are left
        // untouched.
        uint8_t* row = plane.data + y * plane.bytesPerRow;
        for (uint32_t x = 0; x < plane.width; ++x) {
            std::memcpy(row + x * size, element, size);
        }
    }
}

void poisonColor(const Plane& plane)
{
    fill(plane, kPoisonColor, sizeof kPoisonColor);
}

void poisonDepth(const Plane& plane)
{
    const float poison = std::numeric_limits<float>::quiet_NaN();
    fill(plane, &poison, sizeof poison);
}

void poisonStencil(const Plane& plane)
{
    fill(plane, &kPoisonStencil, sizeof kPoisonStencil);
}

} // namespace

void applyLoadActions(const RenderPass& pass)
{
    const ColorAttachment& color = pass.color;
    if (color.loadAction == LoadAction::dontCare) {
        poisonColor(color);
    } else if (color.loadAction == LoadAction::clear) {
        const auto& c = color.clearColor;
        // Clear colour components come in RGBA order. They are reordered to BGRA memory order and
        // rounded with the blend stage's storedByte, so e.g. 0.5 stores 128 and 2.0 stores 255.
        const uint8_t bgra[4] = {storedByte(static_cast<float>(c[2])), storedByte(static_cast<float>(c[1])),
                                 storedByte(static_cast<float>(c[0])), storedByte(static_cast<float>(c[3]))};
        fill(color, bgra, sizeof bgra);
    }
    const DepthAttachment& depth = pass.depth;
    if (depth.loadAction == LoadAction::dontCare) {
        poisonDepth(depth);
    } else if (depth.loadAction == LoadAction::clear) {
        const auto value = static_cast<float>(depth.clearDepth);
        fill(depth, &value, sizeof value);
    }
    const StencilAttachment& stencil = pass.stencil;
    if (stencil.loadAction == LoadAction::dontCare) {
        poisonStencil(stencil);
    } else if (stencil.loadAction == LoadAction::clear) {
        // Only the low 8 bits of the clear stencil survive the cast.
        const auto value = static_cast<uint8_t>(stencil.clearStencil);
        fill(stencil, &value, sizeof value);
    }
}

void applyStoreActions(const RenderPass& pass)
{
    // Only don't-care store actions write, and any other store action leaves the plane as drawn.
    if (pass.color.storeAction == StoreAction::dontCare) {
        poisonColor(pass.color);
    }
    if (pass.depth.storeAction == StoreAction::dontCare) {
        poisonDepth(pass.depth);
    }
    if (pass.stencil.storeAction == StoreAction::dontCare) {
        poisonStencil(pass.stencil);
    }
}

} // namespace MetalPlatform::Raster
