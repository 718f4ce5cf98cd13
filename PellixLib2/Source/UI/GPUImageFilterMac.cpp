// The image filter handles and the Gaussian blur's textures: their sizes, their rebuild and the use
// count that keeps them alive while command buffers read them. The blur passes themselves are
// encoded in GaussianBlurPass.cpp.

#include "GPUImageFilterMac.h"

#include "Metal/MetalUtils.h"
#include "Metal/RenderTransaction.h"

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <os/log.h>

#include <algorithm>
#include <optional>

namespace Pellix::GPU {

namespace {

// A moved-from value or one without a device: nothing to build textures on.
bool carriesDevice(const PlatformViewBackingProperties& properties)
{
    // A null impl marks a moved-from value.
    return properties.impl() != nullptr && properties.impl()->device != nullptr;
}

// Changes the count by `delta` with a compare-and-swap; a swap that finds another value than the
// one read means a change that bypassed the mutex: it is logged and retried with the value found.
// Answers the value before the change.
uint32_t changeUseCount(std::atomic<uint32_t>& count, int delta, const char* operation)
{
    uint32_t expected = count.load();
    // A failed exchange loads the current value into expected, so the next try works from the
    // value actually found.
    while (!count.compare_exchange_strong(expected, expected + static_cast<uint32_t>(delta))) {
        os_log(OS_LOG_DEFAULT, "%s - data race detected!", operation);
    }
    // For example, a decrement from 1 answers 1 and leaves the count at 0.
    return expected;
}

} // namespace

class GaussianBlurImpl::RenderTransaction : public Pellix::RenderTransaction
{
public:
    explicit RenderTransaction(GaussianBlurImpl* filter) : fFilter(filter) {}
    // Each count that applyFilter adds is taken back when the transaction holding it is destroyed.
    ~RenderTransaction() override { fFilter->decrementUseCount(); }

private:
    GaussianBlurImpl* fFilter;
};

ImageFilter::ImageFilter(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}

ImageFilter::~ImageFilter() = default;

void ImageFilter::updateBacking(const PlatformViewBackingProperties& properties)
{
    // Without an impl, updateBacking and setViewportSize do nothing.
    if (fImpl) {
        fImpl->updateBackingProperties(properties);
    }
}

void ImageFilter::setViewportSize(const Size& size)
{
    if (fImpl) {
        fImpl->setSize(size);
    }
}

GaussianBlur::GaussianBlur() : ImageFilter(std::make_unique<GaussianBlurImpl>()) {}

void GaussianBlur::setRadius(double radius)
{
    // A setting is silently dropped when the impl is not a GaussianBlurImpl.
    if (auto* blur = dynamic_cast<GaussianBlurImpl*>(getImpl())) {
        blur->setRadius(radius);
    }
}

void GaussianBlur::setFeatherAmount(const Size& amount)
{
    if (auto* blur = dynamic_cast<GaussianBlurImpl*>(getImpl())) {
        blur->setFeatherAmount(amount);
    }
}

void GaussianBlur::setEffectInset(const Size& inset)
{
    if (auto* blur = dynamic_cast<GaussianBlurImpl*>(getImpl())) {
        blur->setEffectInset(inset);
    }
}

// Starts with default properties, so no textures are built until backing properties that carry a
// device arrive.
GaussianBlurImpl::GaussianBlurImpl() : fBackingProperties(PlatformViewBackingProperties::Impl{}) {}

GaussianBlurImpl::~GaussianBlurImpl()
{
    std::unique_lock lock(fMutex);
    // Blocks until every transaction made by applyFilter has been destroyed, so no textures are
    // freed while one is held.
    fUseCountChanged.wait(lock, [this] { return fUseCount.load() == 0; });
}

void GaussianBlurImpl::setSize(const Size& size)
{
    // Only a real change of size marks the textures for rebuild.
    if (size.width != fSize.width || size.height != fSize.height) {
        fSize = size;
        fBuffersStale = true;
    }
}

void GaussianBlurImpl::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    if (properties != fBackingProperties) {
        fBackingProperties = properties;
        if (carriesDevice(properties)) {
            // Properties without a device leave the previous device in place.
            fDevice.reset(properties.impl()->device, Cocoa::Retain{});
        }
        fBuffersStale = true;
    }
}

PlatformViewBackingProperties GaussianBlurImpl::getBackingProperties() const
{
    return fBackingProperties;
}

MTL::Texture*
GaussianBlurImpl::getIntermediateRenderTarget(std::vector<std::shared_ptr<Pellix::RenderTransaction>>&)
{
    maybeInitBuffers();
    MTL::Texture* texture = fIntermediateRenderTarget.get();
    // The texture is returned retained, so the caller owns a reference and must release it.
    return texture ? static_cast<MTL::Texture*>(texture->retain()) : nullptr;
}

MTL::Texture* GaussianBlurImpl::getDepthStencilBuffer()
{
    maybeInitBuffers();
    MTL::Texture* texture = fDepthStencilBuffer.get();
    return texture ? static_cast<MTL::Texture*>(texture->retain()) : nullptr;
}

GaussianBlurImpl::PixelSize GaussianBlurImpl::pixelSize() const
{
    const double scale = fBackingProperties.impl() ? fBackingProperties.impl()->scale : 1.0;
    const std::optional<MetalUtils::TextureSize> limit = MetalUtils::getMaxTextureSize(fDevice.get());
    const auto within = [](double pixels, uint64_t side) {
        // A NaN size gives 1 pixel rather than an undefined conversion.
        return pixels >= 1.0 ? std::min(pixels, static_cast<double>(side)) : 1.0;
    };
    // For a width of 300 at scale 2, 600 pixels, capped at the device's limit. A side under 1
    // becomes 1, and with no limit known the size is 1 by 1.
    return limit ? PixelSize{within(fSize.width * scale, limit->width),
                             within(fSize.height * scale, limit->height)}
                 : PixelSize{1.0, 1.0};
}

void GaussianBlurImpl::maybeInitBuffers()
{
    if (!fBuffersStale || !carriesDevice(fBackingProperties)) {
        return;
    }
    {
        std::unique_lock lock(fMutex);
        // Textures are replaced only after every transaction that could still read the old ones is
        // gone.
        fUseCountChanged.wait(lock, [this] { return fUseCount.load() == 0; });
    }
    NS::AutoreleasePool pool;
    const PixelSize pixels = pixelSize();
    // Fractions are dropped: 600.7 pixels gives a width of 600.
    const auto width = static_cast<unsigned long>(pixels.width);
    const auto height = static_cast<unsigned long>(pixels.height);

    MTL::TextureDescriptor* color = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTL::PixelFormatBGRA8Unorm, width, height, false);
    color->setResourceOptions(MTL::ResourceStorageModePrivate);
    color->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageRenderTarget));
    fScratchTexture.reset(fDevice->newTextureWithDescriptor(color));
    // Scratch and intermediate share one descriptor because the two blur passes write each into
    // the other.
    fIntermediateRenderTarget.reset(fDevice->newTextureWithDescriptor(color));

    MTL::TextureDescriptor* depthStencil = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTL::PixelFormatDepth32Float_Stencil8, width, height, false);
    depthStencil->setTextureType(MTL::TextureType2D);
    depthStencil->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite |
                                             MTL::TextureUsageRenderTarget));
    depthStencil->setStorageMode(MTL::StorageModePrivate);
    fDepthStencilBuffer.reset(fDevice->newTextureWithDescriptor(depthStencil));

    // A texture the device could not make is asked for again at the next request.
    fBuffersStale = !fScratchTexture || !fIntermediateRenderTarget || !fDepthStencilBuffer;
}

void GaussianBlurImpl::applyFilter(MTL::CommandBuffer* commandBuffer, unsigned long stencilPassIndex,
                                   std::vector<std::shared_ptr<Pellix::RenderTransaction>>& transactions)
{
    NS::AutoreleasePool pool;
    applyBlur(commandBuffer, fIntermediateRenderTarget.get(), fScratchTexture.get(), true, stencilPassIndex);
    // The second pass writes back into the intermediate render target, so the result ends where it
    // began.
    applyBlur(commandBuffer, fScratchTexture.get(), fIntermediateRenderTarget.get(), false, stencilPassIndex);
    std::lock_guard lock(fMutex);
    // The count goes up while the mutex is held, in the same step as the transaction that will
    // bring it down.
    changeUseCount(fUseCount, +1, "applyFilter");
    transactions.push_back(std::make_shared<RenderTransaction>(this));
}

void GaussianBlurImpl::decrementUseCount()
{
    std::lock_guard lock(fMutex);
    if (changeUseCount(fUseCount, -1, "decrementUseCount") == 1) {
        // Waiters are woken only when the count reaches 0, the one state they wait for.
        fUseCountChanged.notify_all();
    }
}

} // namespace Pellix::GPU
