#pragma once

// A layer whose contents a Metal device renders.

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGGeometry.h>
#include <Metal/MTLDevice.h>
#include <QuartzCore/CALayer.h>

#include <memory>
#include <mutex>

namespace CAPlatform {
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
    // Presented from the rendering thread, read from the main thread.
    mutable std::mutex fPresentedLock;
    std::shared_ptr<const CAPlatform::PresentedFrame> fPresented;
};

} // namespace CA
