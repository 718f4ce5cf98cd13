#pragma once

// The interface through which the layer collector and the renderer ask a layer of the compositor
// for its rectangle, its triangles, its texture and whether it must be redrawn, and tell it to
// redraw or to adopt new backing properties. Layers are always owned by std::shared_ptr.

#include "UI/Geometry.h"
#include "UI/Metal/PerfVertex.h"

#include <CoreGraphics/CGColorSpace.h>
#include <ScopedObjc.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace MTL {
class Device;
class Texture;
} // namespace MTL

namespace Pellix {

class Region;
class RenderTransaction;
class View;

namespace GPU {
class Texture;
}

class MetalRenderLayer : public std::enable_shared_from_this<MetalRenderLayer>
{
public:
    MetalRenderLayer();
    MetalRenderLayer(const MetalRenderLayer&) = delete;
    MetalRenderLayer& operator=(const MetalRenderLayer&) = delete;
    virtual ~MetalRenderLayer();

    // The texture drawn on the CPU that holds the layer's content; empty here.
    virtual std::shared_ptr<GPU::Texture> getDisplayTexture() const;
    // False here.
    virtual bool isBackedByTexture();
    // The texture the GPU samples for this pass, retained for the caller; whatever must stay alive
    // until the GPU has finished goes into `transactions`. Nil here.
    virtual MTL::Texture* getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions);
    // In root-view points.
    virtual Rect getRect() = 0;
    // Two triangles for each of the rectangles (root-view points), for the argument-buffer slot and
    // opacity.
    virtual std::vector<std::array<PerfVertex, 3>> getVertices(const std::vector<Rect>& rects,
                                                               unsigned long textureIndex, double alpha) = 0;
    virtual void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                         bool flipped) = 0;
    // Whether the part of the layer in `region` must be redrawn.
    virtual bool isDirty(const Region& region) = 0;
    virtual void drawLayer(const Region& region) = 0;
    virtual bool isOpaque() = 0;
    // Empty here.
    virtual std::string getDebugName() const;

    // Asks the view, when there is one, for a new frame.
    void requestScreenUpdate(View* view);

protected:
    // Not retained for the caller; nil until a subclass sets one.
    MTL::Device* getDevice() const { return fDevice.get(); }
    // Keeps a reference to the new device and drops the old one.
    void setDevice(MTL::Device* device);

private:
    Cocoa::scoped_objc<MTL::Device> fDevice;
};

} // namespace Pellix
