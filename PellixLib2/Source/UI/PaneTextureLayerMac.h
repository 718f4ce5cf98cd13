#pragma once

// The compositor side of a pane's texture layer: it keeps the region of the pane that must be
// redrawn (in the pane's local coordinates, all of it at first), redraws on the CPU exactly the part
// of it that is visible when a frame collects the layer, and gives the triangles that place the
// layer's texture on screen. The texture is the one its MetalTextureLayer base owns, unless a shared
// proxy texture is set: the layer then shows the proxy and never draws.

#include "UI/Metal/MetalTextureLayer.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/OffsetCacher.h"
#include "UI/PaneLayerGeometry.h"
#include "UI/Region.h"

#include <memory>
#include <string>

namespace Pellix {

class Pane::TextureLayer::Impl : public MetalTextureLayer, public OffsetCacher
{
public:
    using RotationData = PaneLayerGeometry::RotationData;
    using ScaleData = PaneLayerGeometry::ScaleData;
    using Triangles = PaneLayerGeometry::Triangles;

    explicit Impl(std::shared_ptr<TextureLayer> owner);
    ~Impl() override;

    // The proxy when one is set, else the layer's own texture.
    std::shared_ptr<GPU::Texture> getDisplayTexture() const override;
    // The pane's visible area in root-view coordinates; the zero rect when the layer must not show.
    Rect getRect() override;
    // Two triangles for each rectangle (root-view coordinates).
    Triangles getVertices(const std::vector<Rect>& rootRects, unsigned long textureIndex,
                          double alpha) override;
    // Nothing for a pane that does not contribute to the backing render. The whole pane is redrawn
    // when the scale, the colour space or the orientation changes.
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                 bool flipped) override;
    bool isDirty(const Region& visible) override;
    // Redraws the dirty part of `visible`. An exception from the pane's drawing ends the draw, leaves
    // the region dirty and goes on to the caller.
    void drawLayer(const Region& visible) override;
    bool isOpaque() override;
    std::string getDebugName() const override;
    // Sizes the texture to the pane and invalidates what a larger texture exposes.
    virtual void updateBackingSize();

    // Empty when the owner or its pane is gone.
    std::shared_ptr<Pane> getPane() const;
    View* getRootView() const;
    // In the pane's local coordinates, clipped to its local rect; each asks for a new frame.
    void invalLocal(const Rect& rect);
    void invalLocal(const Region& region);
    // In root-view coordinates.
    void invalGlobal(const Rect& rect);
    void invalGlobal(const Region& region);
    RotationData getRotationData(const Point& rootOffset) const;
    ScaleData getScaleData(const Point& rootOffset) const;
    // The pane's dimensions; (0, 0) without pane.
    Size getActualSize() const;
    // The part of the texture that shows `localRect` of the pane, never beyond the nominal size's
    // whole pixels; the zero rect when it cannot be known.
    Rect getNormalizedTextureCoords(const Rect& localRect);
    Triangles getVerticesForRect(const Rect& rootRect, const Rect& localRect, unsigned long textureIndex,
                                 double alpha);
    void setDebugName(const std::string& name);
    void setSharedProxyTexture(std::shared_ptr<GPU::Texture> texture);
    std::shared_ptr<GPU::Texture> getSharedProxyTexture() const { return fSharedProxyTexture; }
    // Makes a pending store of a pane that shows.
    void prepareBacking();

protected:
    // Whether the pane shows its own drawing, or a proxy stands in for it.
    bool showsContent(Pane& pane) const;

    Region fDirtyRegion;
    std::weak_ptr<TextureLayer> fOwner;
    std::string fDebugName;
    std::shared_ptr<GPU::Texture> fSharedProxyTexture;
};

} // namespace Pellix
