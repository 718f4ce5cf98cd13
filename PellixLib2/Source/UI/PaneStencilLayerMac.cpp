// A pane's stencil layer: the mask it is set to and the triangles that write it into the stencil.

#include "PaneStencilLayerMac.h"

#include "GPUTextureMac.h"
#include "Metal/MetalBackingStore.h"
#include "PaneLayerStore.h"

namespace Pellix {

namespace {

using namespace PaneLayerGeometry;

} // namespace

Pane::StencilLayer::StencilLayer() = default;

Pane::StencilLayer::~StencilLayer() = default;

void Pane::StencilLayer::init(std::shared_ptr<Pane> pane)
{
    // The layer must already be held by a shared_ptr, because the Impl is handed
    // shared_from_this() and keeps it only weakly.
    fPane = pane;
    fImpl = std::make_shared<Impl>(shared_from_this());
}

void Pane::StencilLayer::setStencil(std::shared_ptr<GPU::Texture> texture, const Point& offset)
{
    // Before init there is no Impl, so the stencil is dropped.
    if (fImpl) {
        fImpl->setStencilData(Impl::TextureAndOffset{std::move(texture), offset});
    }
}

void Pane::StencilLayer::setStencil(const Rect& rect)
{
    if (fImpl) {
        fImpl->setStencilData(rect);
    }
}

void Pane::StencilLayer::updateSize() {}

void Pane::StencilLayer::updateBackingProperties(const PlatformViewBackingProperties&) {}

std::shared_ptr<GPU::Texture> Pane::StencilLayer::Impl::StencilData::getTexture() const
{
    const TextureAndOffset* texture = std::get_if<TextureAndOffset>(&fData);
    return texture ? texture->texture : nullptr;
}

Rect Pane::StencilLayer::Impl::StencilData::getPaneLocalRect() const
{
    if (const TextureAndOffset* texture = std::get_if<TextureAndOffset>(&fData)) {
        // A texture entry whose texture is null yields a zero-size rectangle at the offset.
        const Size size = texture->texture ? texture->texture->getNominalSize() : Size{};
        return {texture->offset, size.width, size.height};
    }
    // Any other case holds a Rect, the variant's only other alternative.
    return std::get<Rect>(fData);
}

Pane::StencilLayer::Impl::Impl(std::shared_ptr<StencilLayer> owner) : fOwner(owner) {}

Pane::StencilLayer::Impl::~Impl() = default;

std::shared_ptr<Pane> Pane::StencilLayer::Impl::getPane() const
{
    const std::shared_ptr<StencilLayer> owner = fOwner.lock();
    return owner ? owner->getPane() : nullptr;
}

void Pane::StencilLayer::Impl::setStencilData(StencilData data)
{
    fStencilData = std::move(data);
}

std::shared_ptr<GPU::Texture> Pane::StencilLayer::Impl::getDisplayTexture() const
{
    return fStencilData.getTexture();
}

bool Pane::StencilLayer::Impl::isBackedByTexture()
{
    return fStencilData.isTexture();
}

MTL::Texture*
Pane::StencilLayer::Impl::getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions)
{
    const std::shared_ptr<GPU::Texture> texture = fStencilData.getTexture();
    GPU::Texture::Impl* impl = texture ? texture->impl() : nullptr;
    return impl ? impl->getTexture(transactions) : nullptr;
}

Rect Pane::StencilLayer::Impl::getRect()
{
    const Rect local = fStencilData.getPaneLocalRect();
    return rectToRootView(local);
}

Rect Pane::StencilLayer::Impl::getNormalizedTextureCoords(const Rect& localRect)
{
    const std::shared_ptr<GPU::Texture> texture = fStencilData.getTexture();
    GPU::Texture::Impl* impl = texture ? texture->impl() : nullptr;
    MetalBackingStore* backing = impl ? impl->getBackingStore() : nullptr;
    if (!getPane() || !backing) {
        return {};
    }
    const std::optional<Size> stored = storePixelSize(*backing);
    if (!stored) {
        return {};
    }
    const Size storeSize = *stored;
    const double scale = impl->getScale();
    // Round-trips the mask through root view, giving it in the same local space as localRect.
    const Rect stencil = rectFromRootView(getRect());
    // An empty mask would make the layer size zero in textureCoordinates, so it gives the zero
    // rect instead.
    if (stencil.width <= 0 || stencil.height <= 0) {
        return {};
    }
    // Converts points to pixels and then to the store's share: a 100-point mask at scale 2 in a
    // 400-pixel store spans 0.5.
    const Size extent{static_cast<float>(stencil.width * scale / storeSize.width),
                      static_cast<float>(stencil.height * scale / storeSize.height)};
    // A limit of 1 clamps to the whole store rather than to the texture's nominal size.
    return asStoreHolds(textureCoordinates(localRect, stencil, extent, Size{1, 1}), impl->isFlipped());
}

Pane::StencilLayer::Impl::Triangles
Pane::StencilLayer::Impl::getVerticesForTextureBackedRect(const Rect& rootRect, const Rect& localRect,
                                                          unsigned long textureIndex)
{
    const std::shared_ptr<Pane> pane = getPane();
    const Point offset = getRootViewOffset();
    const PerfVertex vertex =
        prototype(textureIndex, 1.0, rotationData(pane.get(), offset), scaleData(pane.get(), offset));
    Triangles triangles;
    appendQuad(triangles, rootRect, getNormalizedTextureCoords(localRect), vertex);
    return triangles;
}

Pane::StencilLayer::Impl::Triangles
Pane::StencilLayer::Impl::getVerticesForPrimitiveBackedRect(const Rect& rootRect)
{
    const std::shared_ptr<Pane> pane = getPane();
    const Point offset = getRootViewOffset();
    PerfVertex vertex = prototype(PerfVertex::kNoTexture, 1.0, rotationData(pane.get(), offset),
                                  scaleData(pane.get(), offset));
    // With kNoTexture, the vertex's colour, opaque white, fills the quad.
    vertex.color = kSolidColor;
    Triangles triangles;
    // The zero texture rectangle gives every corner the texture coordinate (0, 0).
    appendQuad(triangles, rootRect, Rect{}, vertex);
    return triangles;
}

Pane::StencilLayer::Impl::Triangles Pane::StencilLayer::Impl::getVertices(const std::vector<Rect>& rootRects,
                                                                          unsigned long textureIndex, double)
{
    Triangles triangles;
    // No triangles once the owner or its pane is gone.
    if (!getPane()) {
        return triangles;
    }
    const Rect stencil = getRect();
    // Read once, so every rectangle in this call uses the same kind of mask.
    const bool textureBacked = isBackedByTexture();
    for (const Rect& rect : rootRects) {
        // Clipped to the mask first. With no overlap the part is the zero rect, and its quad
        // collapses to a point.
        const Rect part = intersection(rect, stencil);
        const Triangles quad =
            textureBacked ? getVerticesForTextureBackedRect(part, rectFromRootView(part), textureIndex)
                          : getVerticesForPrimitiveBackedRect(part);
        triangles.insert(triangles.end(), quad.begin(), quad.end());
    }
    return triangles;
}

// Backing changes need no work here, and the mask is never dirty, never drawn on the CPU and never
// reported opaque.
void Pane::StencilLayer::Impl::updateBackingProperties(MTL::Device*, double, CGColorSpaceRef, bool) {}

bool Pane::StencilLayer::Impl::isDirty(const Region&)
{
    return false;
}

void Pane::StencilLayer::Impl::drawLayer(const Region&) {}

bool Pane::StencilLayer::Impl::isOpaque()
{
    return false;
}

} // namespace Pellix
