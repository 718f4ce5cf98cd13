/*
 * nextDrawable turns drawableSize into whole pixels and answers nil early for no device, a zero
 * side, or while the test switch is set. It then takes a pool place, which may block, before
 * making a private BGRA8Unorm render-target texture and wrapping it in an autoreleased drawable.
 * The place is held until the drawable returns it.
 */
#include "DrawablePool.h"
#include "LayerAccess.h"

#include <Metal/platform/Presentation.h>

#include <atomic>

namespace CAPlatform {
namespace {

std::atomic<bool> gNextDrawableAnswersNil{false};

// A side of at least one whole pixel, or 0.
unsigned long wholePixels(double side)
{
    // Fractions are cut off: 3.7 gives 3, 0.5 gives 0, and NaN or a side above UINT32_MAX fails
    // the test and gives 0.
    return side >= 1.0 && side <= double(UINT32_MAX) ? static_cast<unsigned long>(side) : 0;
}

} // namespace

void setNextDrawableAnswersNil(bool answersNil)
{
    gNextDrawableAnswersNil.store(answersNil);
}

} // namespace CAPlatform

namespace CA {

MetalDrawable* MetalLayer::nextDrawable()
{
    const unsigned long width = CAPlatform::wholePixels(fDrawableSize.width);
    const unsigned long height = CAPlatform::wholePixels(fDrawableSize.height);
    if (!fDevice || width == 0 || height == 0 || CAPlatform::gNextDrawableAnswersNil.load()) {
        return nullptr;
    }
    // The pool check comes after the cheap nil cases, so those never take a place or wait.
    if (!fDrawables->take(fAllowsNextDrawableTimeout)) {
        return nullptr;
    }
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::alloc()->init();
    descriptor->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
    descriptor->setWidth(width);
    descriptor->setHeight(height);
    descriptor->setUsage(MTL::TextureUsageRenderTarget);
    descriptor->setStorageMode(MTL::StorageModePrivate);
    MTL::Texture* texture = fDevice->newTextureWithDescriptor(descriptor);
    descriptor->release();
    if (!texture) {
        // The place goes back when the texture cannot be made, so a failure does not use up one of
        // the three.
        fDrawables->giveBack();
        return nullptr;
    }
    // The texture carries the layer's framebufferOnly setting.
    MetalPlatform::setFramebufferOnly(texture, fFramebufferOnly);
    auto* drawable = new MetalDrawable(this, texture);
    drawable->autorelease();
    return drawable;
}

} // namespace CA
