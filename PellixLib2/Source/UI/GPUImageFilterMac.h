#pragma once

// GPU image filters: a filter post-processes what the renderer drew under a filter layer. The
// renderer draws the filtered panes into the filter's intermediate render target (with the
// filter's depth-stencil buffer), asks the filter to process that texture with `applyFilter`, and
// composites the result. The one filter of the library is the Gaussian blur, a separable blur in two
// passes (along x into a scratch texture, then along y back into the intermediate target) by the
// blur functions of the framework's shader library.
//
// The GPU reads the filter's textures after the frame was encoded, so every `applyFilter` hands the
// frame a render transaction that holds a use of the textures until the frame's command buffer has
// completed; the textures are rebuilt (after a change of size or backing properties) and freed only
// once no use is left.

#include "UI/Geometry.h"
#include "UI/PlatformViewBackingProperties.h"

#include <ScopedObjc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace MTL {
class CommandBuffer;
class Device;
class Texture;
} // namespace MTL

namespace Pellix {

class RenderTransaction;

namespace GPU {

class ImageFilter
{
public:
    class Impl;

    virtual ~ImageFilter();
    ImageFilter(const ImageFilter&) = delete;
    ImageFilter& operator=(const ImageFilter&) = delete;

    // Hands the properties to the implementation.
    void updateBacking(const PlatformViewBackingProperties& properties);
    // The filtered area in points, handed to the implementation.
    void setViewportSize(const Size& size);

    // The renderer's way to the filter's textures and passes.
    Impl* getImpl() const { return fImpl.get(); }

protected:
    explicit ImageFilter(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> fImpl;
};

class ImageFilter::Impl
{
public:
    virtual ~Impl() = default;

    virtual void setSize(const Size& size) = 0;
    virtual void updateBackingProperties(const PlatformViewBackingProperties& properties) = 0;
    virtual PlatformViewBackingProperties getBackingProperties() const = 0;
    // The texture the renderer draws the filtered content into, retained for the caller; nil
    // until backing properties with a device are known. `transactions` is the frame's list.
    virtual MTL::Texture*
    getIntermediateRenderTarget(std::vector<std::shared_ptr<RenderTransaction>>& transactions) = 0;
    // The depth-stencil buffer of that drawing, retained for the caller.
    virtual MTL::Texture* getDepthStencilBuffer() = 0;
    // Encodes the filter on the intermediate target, clipped to the stencil level when it is not 0,
    // and appends to `transactions` what the frame must release once the command buffer completed.
    virtual void applyFilter(MTL::CommandBuffer* commandBuffer, unsigned long stencilPassIndex,
                             std::vector<std::shared_ptr<RenderTransaction>>& transactions) = 0;
};

class GaussianBlur : public ImageFilter
{
public:
    GaussianBlur();

    // In points; 2.0 until set. None of the three rebuilds the textures.
    void setRadius(double radius);
    // How the blur fades in from the edge of the filtered area, in points; zero until set.
    void setFeatherAmount(const Size& amount);
    void setEffectInset(const Size& inset);
};

class GaussianBlurImpl : public ImageFilter::Impl
{
public:
    // Holds one use of the textures; ends it when destroyed.
    class RenderTransaction;

    // Without backing properties (no device) until the first update.
    GaussianBlurImpl();
    // Waits until every command buffer using the textures has completed.
    ~GaussianBlurImpl() override;
    GaussianBlurImpl(const GaussianBlurImpl&) = delete;
    GaussianBlurImpl& operator=(const GaussianBlurImpl&) = delete;

    // Marks the textures stale when the size differs.
    void setSize(const Size& size) override;
    // Marks the textures stale when the properties differ; takes their device when they carry one.
    void updateBackingProperties(const PlatformViewBackingProperties& properties) override;
    PlatformViewBackingProperties getBackingProperties() const override;
    // Both rebuild stale textures first, waiting until no command buffer uses the old ones.
    MTL::Texture* getIntermediateRenderTarget(
        std::vector<std::shared_ptr<Pellix::RenderTransaction>>& transactions) override;
    MTL::Texture* getDepthStencilBuffer() override;
    void applyFilter(MTL::CommandBuffer* commandBuffer, unsigned long stencilPassIndex,
                     std::vector<std::shared_ptr<Pellix::RenderTransaction>>& transactions) override;

    void setRadius(double radius) { fRadius = radius; }
    void setFeatherAmount(const Size& amount) { fFeatherAmount = amount; }
    void setEffectInset(const Size& inset) { fEffectInset = inset; }

private:
    struct PixelSize
    {
        double width = 0.0;
        double height = 0.0;
    };

    void maybeInitBuffers();
    // The size in device pixels, each axis within [1, the device's largest texture side].
    PixelSize pixelSize() const;
    // One pass from `source` to `destination`, along x when `firstPass`, else along y.
    void applyBlur(MTL::CommandBuffer* commandBuffer, MTL::Texture* source, MTL::Texture* destination,
                   bool firstPass, unsigned long stencilPassIndex);
    void decrementUseCount();

    Cocoa::scoped_objc<MTL::Device> fDevice;
    Cocoa::scoped_objc<MTL::Texture> fIntermediateRenderTarget;
    Cocoa::scoped_objc<MTL::Texture> fDepthStencilBuffer;
    Cocoa::scoped_objc<MTL::Texture> fScratchTexture;
    PlatformViewBackingProperties fBackingProperties;
    Size fSize;
    Size fFeatherAmount;
    Size fEffectInset;
    double fRadius = 2.0;
    bool fBuffersStale = true;
    std::mutex fMutex;
    std::condition_variable fUseCountChanged;
    // Command buffers in flight that use the textures; changed only under fMutex.
    std::atomic<uint32_t> fUseCount{0};
};

} // namespace GPU
} // namespace Pellix
