#pragma once

// The compositor side of a pane's filter layer: the layer through which a GPU image filter's result
// comes back on screen. Its texture is the filter's intermediate render target; its vertices are
// never rotated and always opaque. Its root-view offset is the one the layer collection stores,
// (0, 0) before.

#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/OffsetCacher.h"
#include "UI/PaneLayerGeometry.h"
#include "UI/PlatformViewBackingProperties.h"

#include <memory>

namespace Pellix {

class Pane::FilterLayer::Impl : public MetalRenderLayer, public OffsetCacher
{
public:
    using Triangles = PaneLayerGeometry::Triangles;

    explicit Impl(std::shared_ptr<FilterLayer> owner);
    ~Impl() override;

    bool isBackedByTexture() override;
    // The filter's intermediate render target for this pass; nil without filter.
    MTL::Texture* getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions) override;
    Rect getRect() override;
    Triangles getVertices(const std::vector<Rect>& rootRects, unsigned long textureIndex,
                          double alpha) override;
    // Keeps the properties and hands them to the filter.
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                 bool flipped) override;
    bool isDirty(const Region& visible) override;
    void drawLayer(const Region& visible) override;
    bool isOpaque() override;

    // Empty when the owner or its pane is gone.
    std::shared_ptr<Pane> getPane() const;
    // Stores both; the filter is not resized.
    void setFilter(std::shared_ptr<GPU::ImageFilter> filter, WhatToFilter whatToFilter);
    void setWhatToFilter(WhatToFilter whatToFilter) { fWhatToFilter = whatToFilter; }
    std::shared_ptr<GPU::ImageFilter> getFilter() const { return fFilter; }
    WhatToFilter getWhatToFilter() const { return fWhatToFilter; }
    const PlatformViewBackingProperties& getBackingProperties() const { return fBackingProperties; }
    // The part of the filter's target that shows `localRect`, within [0, 1]; the zero rect when it
    // cannot be known.
    Rect getNormalizedTextureCoords(const Rect& localRect);
    Triangles getVerticesForRect(const Rect& rootRect, const Rect& localRect, unsigned long textureIndex,
                                 double alpha);

    static PlatformViewBackingProperties MakeBackingProperties(MTL::Device* device, double scale,
                                                               CGColorSpaceRef colorSpace, bool flipped);

private:
    std::shared_ptr<GPU::ImageFilter> fFilter;
    WhatToFilter fWhatToFilter = kFilterContents;
    // Without a device until the view's arrive.
    PlatformViewBackingProperties fBackingProperties{PlatformViewBackingProperties::Impl{}};
    std::weak_ptr<FilterLayer> fOwner;
};

} // namespace Pellix
