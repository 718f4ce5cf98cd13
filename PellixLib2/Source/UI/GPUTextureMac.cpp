// The GPU texture: a drawing context whose draw event is a CPU pass on its own backing store.

#include "GPUTextureMac.h"

#include "PlatformViewBackingProperties.h"

#include "Metal/MetalBackingStore.h"
#include "Metal/MetalUtils.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <Metal/MTLDevice.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Pellix::GPU {

namespace {

// A moved-from value has no record: no device, scale 1.0, no colour space, not flipped.
PlatformViewBackingProperties::Impl valuesOf(const PlatformViewBackingProperties& properties)
{
    // Copies the record out, so the result stays valid however the properties change afterwards.
    return properties.impl() ? *properties.impl() : PlatformViewBackingProperties::Impl{};
}

// floor(points × scale), from 0 up to the limit; 0 for a side that is not a positive number.
double pixelsWithin(double points, double scale, uint64_t limit)
{
    // Worked numbers: 100.6 points at scale 2 gives floor(201.2) = 201, then min(201, limit); a
    // NaN or negative product fails `> 0.0` and gives 0.
    const double pixels = std::floor(points * scale);
    return pixels > 0.0 ? std::min(pixels, static_cast<double>(limit)) : 0.0;
}

} // namespace

Texture::Texture(const PlatformViewBackingProperties& properties) : fImpl(std::make_unique<Impl>())
{
    // With properties that differ from the defaults this makes the backing store at once.
    updateBackingProperties(properties);
}

Texture::~Texture()
{
    // The base must not keep a context the Impl is about to release.
    endDraw();
}

void Texture::beginDraw()
{
    // The base opens its draw only when the Impl bound pixels; otherwise it stays closed.
    if (fImpl && fImpl->beginDraw(*this)) {
        DrawingContext::beginDraw();
    }
}

void Texture::endDraw()
{
    if (!fImpl || !fImpl->isDrawing()) {
        return;
    }
    // The base is closed first, while the Impl's context is still valid, and the Impl releases it
    // after.
    DrawingContext::endDraw();
    fImpl->endDraw(*this);
}

void Texture::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    const PlatformViewBackingProperties::Impl values = valuesOf(properties);
    fImpl->updateBackingProperties(values.device, values.scale, values.colorSpace, values.isFlipped);
}

void Texture::setNominalSize(const Size& size)
{
    if (fImpl) {
        fImpl->setSize(size);
    }
}

Size Texture::getNominalSize() const
{
    return fImpl ? fImpl->getNominalSize() : Size{};
}

Size Texture::getSizeInDevicePixels() const
{
    return fImpl ? fImpl->getSizeInDevicePixels() : Size{};
}

void Texture::addCpuModRegion(const Region& region)
{
    if (fImpl) {
        fImpl->addCpuModRegion(region);
    }
}

Texture::Impl::Impl() = default;

Texture::Impl::~Impl()
{
    CGContextRelease(fDrawContext);
    fTransaction.reset();
    CGColorSpaceRelease(fColorSpace);
}

void Texture::Impl::updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                            bool flipped)
{
    // Pointers and values are compared exactly; an equal set returns without touching the store.
    if (device == fDevice.get() && scale == fScale && colorSpace == fColorSpace && flipped == fFlipped) {
        return;
    }
    fDevice.reset(device, Cocoa::Retain{});
    if (colorSpace != fColorSpace) {
        CGColorSpaceRelease(fColorSpace);
        // The texture holds its own reference to the colour space, released on the next change or
        // in the Impl's destructor.
        fColorSpace = colorSpace ? CGColorSpaceRetain(colorSpace) : nullptr;
    }
    fScale = scale;
    fFlipped = flipped;
    if (!fBackingStore) {
        // Created only once, with the device of the first effective update; later updates reach it
        // only through requestBackingSize, which passes size, scale, colour space and orientation.
        fBackingStore.reset(MetalBackingStore::alloc()->initWithDevice(device, scale, colorSpace, flipped));
        fBackingStore->setPreserveContentsOnResize(true);
    }
    requestBackingSize();
}

void Texture::Impl::setSize(const Size& size)
{
    // Each side is raised to 1 point: (0.3, 50) becomes (1, 50).
    fNominalSize = {std::max(size.width, 1.0), std::max(size.height, 1.0)};
    requestBackingSize();
}

void Texture::Impl::requestBackingSize()
{
    // Before the store exists the size is only stored and is applied at the next effective
    // properties update.
    if (!fBackingStore) {
        return;
    }
    const std::optional<MetalUtils::TextureSize> limit = MetalUtils::getMaxTextureSize(fDevice.get());
    if (!limit) {
        return;
    }
    const CGSize pixels{pixelsWithin(fNominalSize.width, fScale, limit->width),
                        pixelsWithin(fNominalSize.height, fScale, limit->height)};
    // Nominal (100, 50) at scale 2 asks for (200, 100) pixels.
    fBackingStore->updateBacking(pixels, fScale, fColorSpace, fFlipped);
}

bool Texture::Impl::backingSizeIsValid() const
{
    return fBackingStore && fBackingStore->sizeIsValid();
}

MTL::Texture* Texture::Impl::getTexture(std::vector<std::shared_ptr<RenderTransaction>>& transactions)
{
    if (!fBackingStore) {
        return nullptr;
    }
    // Each call opens a new GPU pass; the caller's list keeps it open until it drops the entry.
    std::shared_ptr<GpuRenderTransaction> transaction = fBackingStore->newGpuRenderTransaction();
    transactions.push_back(transaction);
    return transaction->getTexture();
}

Size Texture::Impl::getSizeInDevicePixels() const
{
    // The store may have no current backing yet, which gives (0, 0).
    const std::shared_ptr<BackingStore> store =
        fBackingStore ? fBackingStore->getBackingStoreImmediately() : nullptr;
    return store ? Size{store->getPixelWidth(), store->getPixelHeight()} : Size{};
}

bool Texture::Impl::beginDraw(DrawingContext& context)
{
    // No store, or a draw already open: nothing is bound, so draws do not nest.
    if (!fBackingStore || fTransaction) {
        return false;
    }
    std::shared_ptr<CpuRenderTransaction> transaction = fBackingStore->newCpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = transaction->getBackingStore();
    // The context draws straight into the store's pixel memory, 8 bits per component with
    // premultiplied alpha in little-endian 32-bit words, so the GPU sees the same bytes.
    CGContextRef drawContext =
        store ? CGBitmapContextCreateWithData(
                    store->getPixels(), static_cast<size_t>(store->getPixelWidth()),
                    static_cast<size_t>(store->getPixelHeight()), 8, store->getBytesPerRow(), fColorSpace,
                    kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst, nullptr, nullptr)
              : nullptr;
    if (!drawContext) {
        // No pixels to draw into: the pass ends at once and drawing fails outside a draw event.
        transaction->setComplete();
        return false;
    }
    // Sets the context up to draw in points, from the top left when flipped.
    store->setPointTransform(drawContext, fFlipped);
    fTransaction = std::move(transaction);
    // Releases any context left from earlier before taking the new one.
    CGContextRelease(fDrawContext);
    fDrawContext = drawContext;
    context.SetDrawEventContextInfo(store, fDrawContext, 1.0f);
    return true;
}

void Texture::Impl::endDraw(DrawingContext& context)
{
    // The context is unbound before the CPU pass completes, so no drawing can reach the store
    // after the GPU may use it.
    context.SetDrawEventContextInfo(nullptr, nullptr, 1.0f);
    fTransaction->setComplete();
    fTransaction.reset();
    CGContextRelease(fDrawContext);
    fDrawContext = nullptr;
}

void Texture::Impl::addCpuModRegion(const Region& region)
{
    // Outside an open draw the region is dropped.
    if (fTransaction) {
        fTransaction->addModRegion(region);
    }
}

} // namespace Pellix::GPU
