// A pane's texture layer: the backing manager of the pane's subtree, forwarding to the compositor
// layer it makes, and the preparation of its subtree's textures before an animation.

#include "PaneTextureLayerMac.h"

#include "DrawingContext.h"
#include "Metal/LayerCollector.h"
#include "PaneLayerDrawSetUp.h"

namespace Pellix {

Pane::TextureLayer::TextureLayer() = default;

Pane::TextureLayer::~TextureLayer() = default;

// shared_from_this throws std::bad_weak_ptr unless a std::shared_ptr already owns this layer, so a
// TextureLayer must be made through a shared_ptr before init runs. The Impl keeps that owner and
// reaches the pane through it.
std::shared_ptr<Pane::TextureLayer::Impl> Pane::TextureLayer::makeImpl()
{
    return std::make_shared<Impl>(shared_from_this());
}

void Pane::TextureLayer::init(std::shared_ptr<Pane> pane)
{
    // Set before the Impl is made, because the Impl's first updateBackingSize sizes the texture to
    // this pane.
    fPane = pane;
    fImpl = makeImpl();
    if (fImpl) {
        fImpl->updateBackingSize();
    }
}

void Pane::TextureLayer::updateSize()
{
    if (fImpl) {
        fImpl->updateBackingSize();
    }
}

void Pane::TextureLayer::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    // A properties object without platform values changes nothing.
    const PlatformViewBackingProperties::Impl* values = properties.impl();
    if (fImpl && values) {
        fImpl->updateBackingProperties(values->device, values->scale, values->colorSpace, values->isFlipped);
    }
}

void Pane::TextureLayer::InvalRegion(const Region& region)
{
    // Root-view coordinates, unlike the Impl's invalLocal.
    if (fImpl) {
        fImpl->invalGlobal(region);
    }
}

void Pane::TextureLayer::InvalRect(const Rect& rect)
{
    if (fImpl) {
        fImpl->invalGlobal(rect);
    }
}

void Pane::TextureLayer::setSharedProxyTexture(std::shared_ptr<GPU::Texture> texture)
{
    if (fImpl) {
        fImpl->setSharedProxyTexture(std::move(texture));
    }
}

std::shared_ptr<GPU::Texture> Pane::TextureLayer::getSharedProxyTexture() const
{
    // Null without an Impl, as before init has run.
    return fImpl ? fImpl->getSharedProxyTexture() : nullptr;
}

void Pane::TextureLayer::setDebugName(const std::string& name)
{
    if (fImpl) {
        fImpl->setDebugName(name);
    }
}

std::string Pane::TextureLayer::getDebugName() const
{
    return fImpl ? fImpl->getDebugName() : std::string();
}

void Pane::TextureLayer::prepareBacking()
{
    if (fImpl) {
        fImpl->prepareBacking();
    }
}

void Pane::TextureLayer::initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                                  DrawingContext& context)
{
    const std::shared_ptr<Pane> owner = getPane();
    // A lost owner, or a pane outside the owner's subtree, leaves the context as it was.
    if (!owner || !pane || !pane->isDescendentOf(owner)) {
        return;
    }
    const Point origin = context.getOrigin();
    // Undoing the context's origin and clearing its clip makes drawing start from the texture's
    // own origin, with nothing clipped.
    context.TranslateCTM(-origin.x, -origin.y);
    context.resetClip();
    // The texture holds the owner's local coordinates: the panes between the owner and the target
    // place the target in it.
    placeInLayer(context, *pane, {owner.get()});
}

// Brings every texture-backed layer in the pane's subtree up to date before an animation starts:
// it collects the layers over the pane's whole local rect, then draws each one's collected region.
void Pane::TextureLayer::animationWillBegin()
{
    const std::shared_ptr<Pane> pane = getPane();
    if (!fImpl || !pane) {
        return;
    }
    LayerCollector collector(1024);
    Region region(pane->GetLocalRect());
    const Point rootOffset = pane->rootViewOffset();
    pane->dispatchCollectLayers(collector, region, Point{-rootOffset.x, -rootOffset.y},
                                static_cast<double>(pane->GetRealAlpha()));
    for (const LayerCollector::RenderPass& pass : collector.finalize()) {
        for (const LayerCollector::LayerData& entry : pass.getLayers()) {
            // Layers without a texture have nothing to prepare and are skipped, and each drawn
            // layer redraws only the region collected for it.
            if (entry.layer->isBackedByTexture()) {
                entry.layer->drawLayer(*entry.region);
            }
        }
    }
}

} // namespace Pellix
