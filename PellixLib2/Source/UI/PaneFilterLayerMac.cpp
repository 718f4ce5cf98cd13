// A pane's filter layer: the filter it applies, sized to the pane, and the triangles that bring the
// filtered result back on screen.

#include "PaneFilterLayerMac.h"

#include "GPUImageFilterMac.h"

#include <Metal/MTLTexture.h>

namespace Pellix {

namespace {

using namespace PaneLayerGeometry;

} // namespace

Pane::FilterLayer::FilterLayer() = default;

Pane::FilterLayer::~FilterLayer() = default;

// Builds the Impl from shared_from_this(), so the layer must already be owned by a std::shared_ptr
// when init runs. Until init, fImpl is null: the setters do nothing and the getters answer a null
// filter and kFilterContents.
void Pane::FilterLayer::init(std::shared_ptr<Pane> pane)
{
    fPane = pane;
    fImpl = std::make_shared<Impl>(shared_from_this());
}

void Pane::FilterLayer::setFilter(std::shared_ptr<GPU::ImageFilter> filter, WhatToFilter whatToFilter)
{
    if (fImpl) {
        fImpl->setFilter(std::move(filter), whatToFilter);
        // Impl::setFilter does not resize, so the new filter gets the pane's size and the stored
        // backing properties here, straight away.
        updateSize();
    }
}

void Pane::FilterLayer::setWhatToFilter(WhatToFilter whatToFilter)
{
    if (fImpl) {
        // Only stores the choice. The filter is not resized, and no backing is updated.
        fImpl->setWhatToFilter(whatToFilter);
    }
}

std::shared_ptr<GPU::ImageFilter> Pane::FilterLayer::getFilter() const
{
    return fImpl ? fImpl->getFilter() : nullptr;
}

Pane::FilterLayer::WhatToFilter Pane::FilterLayer::getWhatToFilter() const
{
    return fImpl ? fImpl->getWhatToFilter() : kFilterContents;
}

// Needs both a live pane and a filter. The viewport is the pane's whole rect size in points, not
// its visible aperture. The backing has no device until updateBackingProperties has run once.
void Pane::FilterLayer::updateSize()
{
    const std::shared_ptr<Pane> pane = getPane();
    const std::shared_ptr<GPU::ImageFilter> filter = fImpl ? fImpl->getFilter() : nullptr;
    if (!pane || !filter) {
        return;
    }
    const Rect rect = pane->GetRect();
    filter->setViewportSize(Size{rect.width, rect.height});
    filter->updateBacking(PlatformViewBackingProperties(fImpl->getBackingProperties()));
}

void Pane::FilterLayer::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    // Properties without an impl are ignored, and the previously stored ones stay in force.
    const PlatformViewBackingProperties::Impl* values = properties.impl();
    if (fImpl && values) {
        fImpl->updateBackingProperties(values->device, values->scale, values->colorSpace, values->isFlipped);
    }
}

// fOwner is weak because the FilterLayer holds this Impl through fImpl; a strong pointer back
// would make a cycle. OffsetCacher is default-built, so its offset stays (0, 0) until the layer
// walk sets it.
Pane::FilterLayer::Impl::Impl(std::shared_ptr<FilterLayer> owner) : fOwner(owner) {}

Pane::FilterLayer::Impl::~Impl() = default;

std::shared_ptr<Pane> Pane::FilterLayer::Impl::getPane() const
{
    const std::shared_ptr<FilterLayer> owner = fOwner.lock();
    return owner ? owner->getPane() : nullptr;
}

void Pane::FilterLayer::Impl::setFilter(std::shared_ptr<GPU::ImageFilter> filter, WhatToFilter whatToFilter)
{
    fFilter = std::move(filter);
    fWhatToFilter = whatToFilter;
}

PlatformViewBackingProperties Pane::FilterLayer::Impl::MakeBackingProperties(MTL::Device* device,
                                                                             double scale,
                                                                             CGColorSpaceRef colorSpace,
                                                                             bool flipped)
{
    return PlatformViewBackingProperties(
        PlatformViewBackingProperties::Impl{device, scale, colorSpace, flipped});
}

void Pane::FilterLayer::Impl::updateBackingProperties(MTL::Device* device, double scale,
                                                      CGColorSpaceRef colorSpace, bool flipped)
{
    // The properties are stored before the filter sees them, so a later updateSize hands the
    // filter the same values.
    fBackingProperties = MakeBackingProperties(device, scale, colorSpace, flipped);
    if (fFilter) {
        fFilter->updateBacking(fBackingProperties);
    }
}

bool Pane::FilterLayer::Impl::isBackedByTexture()
{
    // Always texture-backed: the compositor samples whatever getTexture returns, which is null
    // without a filter.
    return true;
}

MTL::Texture*
Pane::FilterLayer::Impl::getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions)
{
    // The transactions the filter adds for this pass are left in the caller's vector.
    GPU::ImageFilter::Impl* filter = fFilter ? fFilter->getImpl() : nullptr;
    return filter ? filter->getIntermediateRenderTarget(transactions) : nullptr;
}

Rect Pane::FilterLayer::Impl::getRect()
{
    const std::shared_ptr<Pane> pane = getPane();
    // A hidden pane, or a pane with any hidden ancestor, gives the zero rect, so the layer shows
    // nothing.
    if (!pane || pane->isHidden() || pane->hasAnyHiddenAncestors()) {
        return {};
    }
    // The aperture is in the pane's own coordinates and is moved into root-view coordinates here.
    return pane->rectToRootView(pane->GetLocalAperture());
}

Rect Pane::FilterLayer::Impl::getNormalizedTextureCoords(const Rect& localRect)
{
    if (!getPane()) {
        return {};
    }
    // The transactions gathered here are dropped once the call returns; only the texture's size is
    // used.
    std::vector<std::shared_ptr<RenderTransaction>> transactions;
    const Cocoa::scoped_objc<MTL::Texture> texture(getTexture(transactions));
    if (!texture) {
        return {};
    }
    const PlatformViewBackingProperties::Impl* values = fBackingProperties.impl();
    // Without stored values the scale defaults to 1.0, as if one texel were one point.
    const double scale = values ? values->scale : 1.0;
    const Rect rect = getRect();
    // Returns the zero rect when the pane is hidden or its visible aperture is empty.
    if (rect.width <= 0 || rect.height <= 0) {
        return {};
    }
    // The visible rect is taken back into the pane's own coordinates. The extent is the fraction
    // of the texture that rect fills: 200 points at scale 2 on an 800-texel-wide target give
    // 400/800 = 0.5 across.
    const Rect layer{pointFromRootView(rect.origin), rect.width, rect.height};
    const Size extent{static_cast<float>(rect.width * scale / static_cast<double>(texture->width())),
                      static_cast<float>(rect.height * scale / static_cast<double>(texture->height()))};
    return textureCoordinates(localRect, layer, extent, Size{1, 1});
}

Pane::FilterLayer::Impl::Triangles Pane::FilterLayer::Impl::getVerticesForRect(const Rect& rootRect,
                                                                               const Rect& localRect,
                                                                               unsigned long textureIndex,
                                                                               double)
{
    const Point offset = getRootViewOffset();
    // Alpha is fixed at 1.0 and rotation is left at its default, whatever alpha the caller passes.
    const PerfVertex vertex =
        prototype(textureIndex, 1.0, RotationData{}, scaleData(getPane().get(), offset));
    Triangles triangles;
    appendQuad(triangles, rootRect, getNormalizedTextureCoords(localRect), vertex);
    return triangles;
}

Pane::FilterLayer::Impl::Triangles Pane::FilterLayer::Impl::getVertices(const std::vector<Rect>& rootRects,
                                                                        unsigned long textureIndex,
                                                                        double alpha)
{
    return PaneLayerGeometry::verticesOfRects(*this, rootRects, textureIndex, alpha);
}

bool Pane::FilterLayer::Impl::isDirty(const Region&)
{
    // Nothing is drawn on the CPU: the content comes from the filter's render target, so the layer
    // is never dirty.
    return false;
}

void Pane::FilterLayer::Impl::drawLayer(const Region&) {}

bool Pane::FilterLayer::Impl::isOpaque()
{
    // Never opaque, so the layer hides nothing behind it.
    return false;
}

} // namespace Pellix
