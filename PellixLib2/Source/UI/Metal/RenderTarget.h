#pragma once

// A colour texture that a frame's passes draw into, and where it lies in the view. A frame keeps a
// stack of them: the root target (the drawable or the effect target) at the bottom, a filter's own
// texture above it while the filtered content is drawn.

#include <CoreGraphics/CGGeometry.h>
#include <ScopedObjc.h>

#include <cstdint>
#include <list>
#include <memory>

namespace MTL {
class Texture;
}

namespace Pellix {

struct RenderTarget
{
    Cocoa::shared_objc<MTL::Texture> texture;
    // May be nil.
    Cocoa::shared_objc<MTL::Texture> depthStencil;
    // In points: where the target's pixel (0, 0) lies in the view, and its size.
    CGRect rect = CGRectMake(0, 0, 0, 0);
    // Draws and copies into the target in this frame.
    int32_t passesDrawn = 0;
};

// The back is the current target.
using RenderTargetStack = std::list<std::shared_ptr<RenderTarget>>;

} // namespace Pellix
