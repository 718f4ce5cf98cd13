#pragma once

// A layer whose contents a Metal device renders into its drawables.
//
// A layer hands out at most 3 drawables at a time. nextDrawable with all 3 out blocks until one comes
// back: once presented and shown, or, never presented, when its last reference goes. With
// allowsNextDrawableTimeout it gives up after one second of the Platform clock and answers nil.

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGGeometry.h>
#include <Metal/MTLDevice.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CAMetalDrawable.h>

#include <memory>
#include <mutex>

namespace CAPlatform {
class DrawablePool;
struct PresentedFrame;
}

namespace CA {

class MetalLayer : public Layer
{
public:
    MetalLayer();

    // Retained by the layer; NULL by default.
    MTL::Device* device() const { return fDevice; }
    void setDevice(MTL::Device* device);
    MTL::PixelFormat pixelFormat() const { return fPixelFormat; }
    void setPixelFormat(MTL::PixelFormat format) { fPixelFormat = format; }
    // Retained by the layer; NULL by default.
    CGColorSpaceRef colorspace() const { return fColorspace; }
    void setColorspace(CGColorSpaceRef space);
    // In pixels.
    CGSize drawableSize() const { return fDrawableSize; }
    void setDrawableSize(CGSize size) { fDrawableSize = size; }
    bool presentsWithTransaction() const { return fPresentsWithTransaction; }
    void setPresentsWithTransaction(bool presents) { fPresentsWithTransaction = presents; }
    bool allowsNextDrawableTimeout() const { return fAllowsNextDrawableTimeout; }
    void setAllowsNextDrawableTimeout(bool allows) { fAllowsNextDrawableTimeout = allows; }
    // YES: the drawables' textures are only render targets, never sampled or blitted.
    bool framebufferOnly() const { return fFramebufferOnly; }
    void setFramebufferOnly(bool framebufferOnly) { fFramebufferOnly = framebufferOnly; }

    // An autoreleased drawable whose texture is BGRA8Unorm, drawableSize in whole pixels, usage render
    // target; nil without a device, with a side under one pixel, when the device cannot make the
    // texture, or when the wait for a free drawable timed out.
    MetalDrawable* nextDrawable();

protected:
    ~MetalLayer() override;

private:
    friend struct CAPlatform::LayerAccess;

    MTL::Device* fDevice = nullptr;
    MTL::PixelFormat fPixelFormat = MTL::PixelFormatBGRA8Unorm;
    CGColorSpaceRef fColorspace = nullptr;
    CGSize fDrawableSize = CGSizeMake(0, 0);
    bool fPresentsWithTransaction = false;
    bool fAllowsNextDrawableTimeout = true;
    bool fFramebufferOnly = true;
    const std::unique_ptr<CAPlatform::DrawablePool> fDrawables;
    // Presented from the rendering thread, read from the main thread.
    mutable std::mutex fPresentedLock;
    std::shared_ptr<const CAPlatform::PresentedFrame> fPresented;
    unsigned long fPresentedCount = 0;
};

} // namespace CA
