// The compositor side of a pane's texture layer: its dirty region, its CPU redraw, its size and its
// triangles.

#include "PaneTextureLayerMac.h"

#include "DrawingContext.h"
#include "GPUTextureMac.h"
#include "Metal/MetalBackingStore.h"
#include "PaneLayerStore.h"
#include "ScratchDrawingContext.h"

#include <cmath>

namespace Pellix {

namespace {

using namespace PaneLayerGeometry;

// Ends a draw whose pixels are complete; a failure to end it leaves the store locked for the GPU,
// which the process cannot recover from.
void endCompleteDraw(GPU::Texture& texture) noexcept
{
    // Being noexcept, a throw from endDraw ends the process through std::terminate instead of
    // unwinding.
    texture.endDraw();
}

} // namespace

Pane::TextureLayer::Impl::Impl(std::shared_ptr<TextureLayer> owner)
    : OffsetCacher(owner ? owner->getPane() : nullptr), fOwner(owner)
{
    // Starts fully dirty, so the first draw paints all of the visible part.
    fDirtyRegion.MakeInfinite();
}

Pane::TextureLayer::Impl::~Impl() = default;

std::shared_ptr<Pane> Pane::TextureLayer::Impl::getPane() const
{
    const std::shared_ptr<TextureLayer> owner = fOwner.lock();
    return owner ? owner->getPane() : nullptr;
}

View* Pane::TextureLayer::Impl::getRootView() const
{
    const std::shared_ptr<Pane> pane = getPane();
    return pane ? pane->getRootView() : nullptr;
}

bool Pane::TextureLayer::Impl::showsContent(Pane& pane) const
{
    // A shared proxy texture counts as content even when the pane does not render into its
    // backing.
    return fSharedProxyTexture || pane.contributesToBackingRender();
}

std::shared_ptr<GPU::Texture> Pane::TextureLayer::Impl::getDisplayTexture() const
{
    return fSharedProxyTexture ? fSharedProxyTexture : MetalTextureLayer::getDisplayTexture();
}

void Pane::TextureLayer::Impl::invalLocal(const Rect& rect)
{
    const std::shared_ptr<Pane> pane = getPane();
    if (!pane) {
        return;
    }
    // Clipped to the pane's rectangle. An invalidation wholly outside it marks nothing but still
    // requests a screen update.
    const Rect dirty = intersection(pane->GetLocalRect(), rect);
    if (hasArea(dirty)) {
        fDirtyRegion.Union(dirty);
    }
    requestScreenUpdate(pane->getRootView());
}

void Pane::TextureLayer::Impl::invalLocal(const Region& region)
{
    const std::shared_ptr<Pane> pane = getPane();
    if (!pane) {
        return;
    }
    Region dirty(region);
    // Only the part of the region inside the pane is marked.
    dirty.Intersect(Region(pane->GetLocalRect()));
    fDirtyRegion.Union(dirty);
    requestScreenUpdate(pane->getRootView());
}

void Pane::TextureLayer::Impl::invalGlobal(const Rect& rect)
{
    if (const std::shared_ptr<Pane> pane = getPane()) {
        // The root-view rectangle is converted to pane-local coordinates before marking.
        invalLocal(pane->rectFromRootView(rect));
    }
}

void Pane::TextureLayer::Impl::invalGlobal(const Region& region)
{
    if (const std::shared_ptr<Pane> pane = getPane()) {
        Region local(region);
        // The region is moved by the pane's root-view offset and then marked as a local region.
        local.Translate(pane->rootViewOffset());
        invalLocal(local);
    }
}

Rect Pane::TextureLayer::Impl::getRect()
{
    const std::shared_ptr<Pane> pane = getPane();
    // Hidden panes, panes under a hidden ancestor and panes with nothing to show take up no
    // rectangle.
    if (!pane || pane->isHidden() || pane->hasAnyHiddenAncestors() || !showsContent(*pane)) {
        return {};
    }
    return pane->rectToRootView(pane->GetLocalAperture());
}

Size Pane::TextureLayer::Impl::getActualSize() const
{
    const std::shared_ptr<Pane> pane = getPane();
    return pane ? pane->GetDimensions() : Size{};
}

void Pane::TextureLayer::Impl::updateBackingSize()
{
    const std::shared_ptr<Pane> pane = getPane();
    if (!pane || !pane->contributesToBackingRender()) {
        return;
    }
    // The layer's own texture, also while a shared proxy texture is shown: it is what the layer
    // shows again once the proxy goes.
    const std::shared_ptr<GPU::Texture> texture = MetalTextureLayer::getDisplayTexture();
    const GPU::Texture::Impl* own = texture ? texture->impl() : nullptr;
    MetalBackingStore* backing = own ? own->getBackingStore() : nullptr;
    if (!backing) {
        return;
    }
    CGColorSpaceRef colorSpace = own->getColorSpace();
    const double scale = own->getScale();
    const bool flipped = own->isFlipped();
    // Setting the nominal size may grow the viewport. If neither side grew, nothing new is exposed
    // and the old pixels stay valid.
    const MetalBackingStore::ViewportSize before = backing->getViewportSize();
    texture->setNominalSize(getActualSize());
    const MetalBackingStore::ViewportSize after = backing->getViewportSize();
    if (after.width <= before.width && after.height <= before.height) {
        return;
    }
    // Viewport sizes are in pixels and are divided by scale to give local points: 300 pixels at
    // scale 2 is 150 points.
    Rect oldRect{{0, 0}, before.width / scale, before.height / scale};
    Rect newRect{{0, 0}, after.width / scale, after.height / scale};
    const std::shared_ptr<BackingStore> store = backing->getBackingStoreImmediately();
    // When a graphics context exists, both rectangles are aligned outward to device pixels, so the
    // exposed strip covers every partly new pixel. The context's state is saved around the aligner
    // and restored after it.
    if (backing->getGraphicsContext() && store) {
        CGContextRef context = store->getContext();
        CGContextSaveGState(context);
        {
            const ScratchDrawingContext aligner(store, flipped, colorSpace, scale);
            oldRect = aligner.deviceAlignedLocalRect(oldRect, Rect::AlignOutset);
            newRect = aligner.deviceAlignedLocalRect(newRect, Rect::AlignOutset);
        }
        CGContextRestoreGState(context);
    }
    // Only the newly exposed part is marked. Growing from 100×100 to 150×120 marks the strip right
    // of x = 100 and the strip below y = 100.
    Region exposed(newRect);
    exposed.Diff(Region(oldRect));
    std::vector<Rect> rects;
    exposed.GetRects(rects);
    for (const Rect& rect : rects) {
        invalLocal(rect);
    }
}

void Pane::TextureLayer::Impl::prepareBacking()
{
    if (const std::shared_ptr<Pane> pane = getPane()) {
        const Rect rect = pane->GetRect();
        // An empty pane, or one with nothing to show, gets no buffers. With no pane at all, the
        // buffers are still set up.
        if (rect.width <= 0 || rect.height <= 0 || !showsContent(*pane)) {
            return;
        }
    }
    if (const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking()); backing) {
        backing->maybeInitBuffers();
    }
}

void Pane::TextureLayer::Impl::updateBackingProperties(MTL::Device* device, double scale,
                                                       CGColorSpaceRef colorSpace, bool flipped)
{
    const std::shared_ptr<Pane> pane = getPane();
    // A pane that does not render into its backing keeps its old properties; without a pane the
    // update still runs.
    if (pane && !pane->contributesToBackingRender()) {
        return;
    }
    // Compared on the layer's own texture: a shared proxy texture shown meanwhile has its own.
    const std::shared_ptr<GPU::Texture> texture = MetalTextureLayer::getDisplayTexture();
    const GPU::Texture::Impl* own = texture ? texture->impl() : nullptr;
    // Taken before the base class applies the new properties.
    const bool changed =
        !own || scale != own->getScale() || colorSpace != own->getColorSpace() || flipped != own->isFlipped();
    MetalTextureLayer::updateBackingProperties(device, scale, colorSpace, flipped);
    updateBackingSize();
    // A change of scale, colour space or flip makes every existing pixel stale, so the whole pane
    // is marked. A size change alone marks only what updateBackingSize exposed.
    if (changed && pane) {
        invalLocal(pane->GetLocalRect());
    }
}

bool Pane::TextureLayer::Impl::isDirty(const Region& visible)
{
    // Nothing to draw while a proxy texture is shown or nothing is marked.
    if (fSharedProxyTexture || fDirtyRegion.IsEmpty()) {
        return false;
    }
    const std::shared_ptr<Pane> pane = getPane();
    if (!pane || !pane->contributesToBackingRender()) {
        return false;
    }
    // Only dirty areas that are also visible count.
    Region dirty(fDirtyRegion);
    dirty.Intersect(visible);
    return !dirty.IsEmpty();
}

void Pane::TextureLayer::Impl::drawLayer(const Region& visible)
{
    const std::shared_ptr<Pane> pane = getPane();
    if (fSharedProxyTexture || !pane) {
        return;
    }
    if (!pane->contributesToBackingRender()) {
        // A pane that does not render into its backing drops its marks, since they would never be
        // drawn.
        fDirtyRegion.Clear();
        return;
    }
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    const std::shared_ptr<GPU::Texture> texture = MetalTextureLayer::getDisplayTexture();
    if (!backing || !texture) {
        return;
    }
    Region toDraw(fDirtyRegion);
    toDraw.Intersect(visible);
    // An invalid size, or nothing visible to draw, leaves the dirty region for a later pass.
    if (!backing->sizeIsValid() || toDraw.IsEmpty()) {
        return;
    }
    // On an exception the draw is ended and the exception rethrown. The dirty region is left
    // unchanged, so the area is drawn again later.
    texture->beginDraw();
    try {
        // The clear uses the bounding box aligned outward to device pixels, while the clip keeps
        // both the clear and the drawing inside the dirty region itself.
        const Rect cleared = texture->deviceAlignedLocalRect(toDraw.GetBoundingBox(), Rect::AlignOutset);
        texture->Clip(toDraw);
        texture->ClearRect(cleared);
        // The pane draws under saved state, so its changes to the context are undone before the
        // draw ends.
        DrawingContext::WithSavedState saved(*texture);
        pane->Draw(*texture, toDraw);
    } catch (...) {
        texture->endDraw();
        throw;
    }
    texture->addCpuModRegion(fDirtyRegion);
    // Only what was drawn is removed. Dirty parts outside `visible` stay for a later draw.
    fDirtyRegion.Diff(toDraw);
    endCompleteDraw(*texture);
}

bool Pane::TextureLayer::Impl::isOpaque()
{
    const std::shared_ptr<Pane> pane = getPane();
    return pane && pane->isOpaque();
}

std::string Pane::TextureLayer::Impl::getDebugName() const
{
    return fDebugName;
}

void Pane::TextureLayer::Impl::setDebugName(const std::string& name)
{
    fDebugName = name;
}

void Pane::TextureLayer::Impl::setSharedProxyTexture(std::shared_ptr<GPU::Texture> texture)
{
    fSharedProxyTexture = std::move(texture);
}

Rect Pane::TextureLayer::Impl::getNormalizedTextureCoords(const Rect& localRect)
{
    const std::shared_ptr<Pane> pane = getPane();
    if (!pane || !showsContent(*pane)) {
        return {};
    }
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    const Rect local = pane->GetLocalRect();
    if (!backing || local.width <= 0 || local.height <= 0) {
        return {};
    }
    const std::optional<Size> stored = storePixelSize(*backing.get());
    if (!stored) {
        return {};
    }
    const Size storeSize = *stored;
    const double scale = getBackingScale();
    // extent is the pane's pixel share of the store. limit is the texture's whole pixels in that
    // share: a 100.7-point texture at scale 2 in a 512-pixel store is limited at 201/512.
    const Size extent{static_cast<float>(local.width * scale / storeSize.width),
                      static_cast<float>(local.height * scale / storeSize.height)};
    const std::shared_ptr<GPU::Texture> texture = getDisplayTexture();
    const Size nominal = texture ? texture->getNominalSize() : Size{};
    const Size limit{std::floor(nominal.width * scale) / storeSize.width,
                     std::floor(nominal.height * scale) / storeSize.height};
    // With no texture or no implementation, the coordinates are treated as flipped and stay
    // unchanged.
    const bool flipped = !texture || !texture->impl() || texture->impl()->isFlipped();
    return asStoreHolds(textureCoordinates(localRect, local, extent, limit), flipped);
}

Pane::TextureLayer::Impl::RotationData
Pane::TextureLayer::Impl::getRotationData(const Point& rootOffset) const
{
    return rotationData(getPane().get(), rootOffset);
}

Pane::TextureLayer::Impl::ScaleData Pane::TextureLayer::Impl::getScaleData(const Point& rootOffset) const
{
    return scaleData(getPane().get(), rootOffset);
}

Pane::TextureLayer::Impl::Triangles Pane::TextureLayer::Impl::getVerticesForRect(const Rect& rootRect,
                                                                                 const Rect& localRect,
                                                                                 unsigned long textureIndex,
                                                                                 double alpha)
{
    const Point offset = getRootViewOffset();
    // Rotation and scale centres use the cached root-view offset.
    const PerfVertex vertex = prototype(textureIndex, alpha, getRotationData(offset), getScaleData(offset));
    Triangles triangles;
    appendQuad(triangles, rootRect, getNormalizedTextureCoords(localRect), vertex);
    return triangles;
}

Pane::TextureLayer::Impl::Triangles Pane::TextureLayer::Impl::getVertices(const std::vector<Rect>& rootRects,
                                                                          unsigned long textureIndex,
                                                                          double alpha)
{
    return PaneLayerGeometry::verticesOfRects(*this, rootRects, textureIndex, alpha);
}

} // namespace Pellix
