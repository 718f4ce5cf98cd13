#pragma once

// The renderer's record of one drawable list of a frame, made from a layer collector's render pass:
// the pass's vertices (a chunk of them) in a vertex buffer, its textures by slot, and one render op
// that combines the pass's stencil and filter numbering:
//
//   composite pass, stencil op 0, stencil pass ID 0      0  no stencil
//   composite pass, stencil op 0, stencil pass ID not 0  1  draw where the stencil equals the ID
//   composite pass, stencil op 1                         2  stencil push, reference ID - 1
//   composite pass, stencil op 2                         3  stencil pop, reference ID
//   filter pass, filter op 1                             4  start of filtered content
//   filter pass, filter op 2                             5  end of filtered content
//   filter pass, filter op 3                             6  filter what is drawn beneath
//
// Copying a list copies every field: the buffer is retained, the texture map copied, the filter
// shared.

#include "UI/Geometry.h"
#include "UI/Metal/LayerCollector.h"

#include <ScopedObjc.h>

#include <map>
#include <memory>
#include <optional>

namespace MTL {
class Buffer;
}

namespace Pellix {

// The layer that supplies a texture slot's texture, and the region collected with it.
struct RenderPassTextureData
{
    std::shared_ptr<MetalRenderLayer> layer;
    std::shared_ptr<Region> region;
};

struct RenderPassLayerList
{
    unsigned long vertexCount = 0;
    Cocoa::shared_objc<MTL::Buffer> vertexBuffer;
    // By texture slot.
    std::map<int, RenderPassTextureData> textures;
    int renderOp = 0;
    unsigned long stencilPassID = 0;
    std::shared_ptr<GPU::ImageFilter> filter;
    Rect filterRect;
};

// The render op of the lists made from `pass`; none for a filter pass without a filter op.
std::optional<int> renderOpFor(const LayerCollector::RenderPass& pass);

} // namespace Pellix
