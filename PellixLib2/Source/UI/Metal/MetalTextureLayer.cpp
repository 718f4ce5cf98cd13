// Texture layers: the GPU texture they own and what it tells about the layer's backing.

#include "MetalTextureLayer.h"

#include "UI/GPUTextureMac.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/PlatformViewBackingProperties.h"

#include <Metal/MTLDevice.h>

namespace Pellix {

namespace {

// The Impl of a layer's display texture, kept alive while this lives; null without either.
class DisplayImpl
{
public:
    // Holding its own copy of the shared pointer keeps the texture alive for this object's scope.
    // getDisplayTexture is an override, so a subclass's texture is used when it supplies one.
    explicit DisplayImpl(const MetalTextureLayer& layer) : fTexture(layer.getDisplayTexture()) {}

    // Null both when there is no texture and when the texture has no Impl, so every caller needs
    // one test.
    GPU::Texture::Impl* get() const { return fTexture ? fTexture->impl() : nullptr; }
    GPU::Texture::Impl* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::shared_ptr<GPU::Texture> fTexture;
};

} // namespace

MetalTextureLayer::MetalTextureLayer() = default;

MetalTextureLayer::~MetalTextureLayer() = default;

std::shared_ptr<GPU::Texture> MetalTextureLayer::getDisplayTexture() const
{
    // A copy of the pointer; the caller shares ownership. It stays empty until
    // updateBackingProperties makes it.
    return fTexture;
}

bool MetalTextureLayer::isBackedByTexture()
{
    // Always true, so updateVertices asks every such layer for its texture and gives it a texture
    // slot.
    return true;
}

MTL::Texture* MetalTextureLayer::getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions)
{
    const DisplayImpl impl(*this);
    // Any transaction the Impl opens goes into `transactions`, which the caller holds until the
    // GPU work ends.
    return impl ? impl->getTexture(transactions) : nullptr;
}

void MetalTextureLayer::updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                                bool flipped)
{
    // The device is set even when the texture already exists.
    setDevice(device);
    // The texture is made only once. Later calls leave the pointer as it is and only reconfigure
    // it through the Impl below.
    if (!fTexture) {
        fTexture = std::make_shared<GPU::Texture>(PlatformViewBackingProperties(
            PlatformViewBackingProperties::Impl{device, scale, colorSpace, flipped}));
    }
    // With no Impl the new properties are not applied.
    if (GPU::Texture::Impl* impl = fTexture->impl()) {
        impl->updateBackingProperties(device, scale, colorSpace, flipped);
    }
}

Rect MetalTextureLayer::deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options) const
{
    const DisplayImpl impl(*this);
    if (!impl || !impl->backingSizeIsValid()) {
        return rect;
    }
    // The transaction is kept in a local so the store stays held until the conversions below are
    // done.
    const std::shared_ptr<CpuRenderTransaction> transaction =
        impl->getBackingStore()->newCpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = transaction->getBackingStore();
    CGContextRef context = store ? store->getContext() : nullptr;
    if (!context) {
        return rect;
    }
    // Saving and restoring the state keeps the point transform from leaking into later drawing on
    // the shared context.
    CGContextSaveGState(context);
    store->setPointTransform(context, impl->isFlipped());
    // Goes out to device pixels, aligns there, and comes back through the same transform. For
    // example, if the transform scales by 2, an edge at 10.3 points is 20.6 pixels, is snapped per
    // `options` to a whole pixel such as 21, and comes back as 10.5.
    const CGRect device = CGContextConvertRectToDeviceSpace(
        context, CGRectMake(rect.origin.x, rect.origin.y, rect.width, rect.height));
    Rect aligned{{device.origin.x, device.origin.y}, device.size.width, device.size.height};
    aligned.AlignEdges(options);
    const CGRect local = CGContextConvertRectToUserSpace(
        context, CGRectMake(aligned.origin.x, aligned.origin.y, aligned.width, aligned.height));
    CGContextRestoreGState(context);
    return Rect{{local.origin.x, local.origin.y}, local.size.width, local.size.height};
}

bool MetalTextureLayer::backingSizeIsValid() const
{
    const DisplayImpl impl(*this);
    return impl && impl->backingSizeIsValid();
}

MetalBackingStore* MetalTextureLayer::getBacking() const
{
    const DisplayImpl impl(*this);
    MetalBackingStore* backing = impl ? impl->getBackingStore() : nullptr;
    // Retained only when non-nil, so nil needs no release.
    if (backing) {
        backing->retain();
    }
    return backing;
}

CGColorSpaceRef MetalTextureLayer::getColorSpace() const
{
    const DisplayImpl impl(*this);
    CGColorSpaceRef colorSpace = impl ? impl->getColorSpace() : nullptr;
    // CGColorSpaceRetain is only called on a real colour space, and the caller releases what it
    // gets.
    return colorSpace ? CGColorSpaceRetain(colorSpace) : nullptr;
}

bool MetalTextureLayer::isFlipped() const
{
    const DisplayImpl impl(*this);
    return impl && impl->isFlipped();
}

double MetalTextureLayer::getBackingScale() const
{
    const DisplayImpl impl(*this);
    return impl ? impl->getScale() : 1.0;
}

} // namespace Pellix
