#pragma once

// The renderer of one host view: it owns the view's backing store, draws a frame into the view's
// Metal layer on the calling (main) thread, calling its client back in a fixed order, and keeps the
// GPU time of the last frames.
//
// One frame (drawInMetalLayer): isDirty; when dirty, preRenderCallback, then the CPU drawing of the
// invalid region through drawIntoContext, closed before any GPU pass; then the layers are collected
// (collectLayers, getMainTextureAlpha), the passes encoded, postRenderCallback, and the frame is
// committed and presented.

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace CA {
class MetalLayer;
}

namespace MTL {
class CommandBuffer;
class Texture;
} // namespace MTL

namespace NS {
class View;
}

class ScrollableBuffer;

namespace Pellix {

class LayerCollector;
class Region;
class RenderTransaction;

// The resources a frame's GPU work still reads; released when its command buffer has completed.
using RenderTransactions = std::vector<std::shared_ptr<RenderTransaction>>;

// What the renderer asks of the view it draws. All methods are called on the main thread.
class MetalRendererClient
{
public:
    // Draws the view's invalid region into `context`, whose pixels are `backing`'s; once per dirty
    // frame.
    virtual void drawIntoContext(CGContextRef context, std::shared_ptr<ScrollableBuffer> backing,
                                 MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                                 RenderTransactions* transactions) = 0;
    // Once per dirty frame, before the CPU drawing.
    virtual void preRenderCallback(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer) = 0;
    // Once per committed frame, after all passes: more GPU work into the drawable's texture.
    virtual void postRenderCallback(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                                    RenderTransactions* transactions) = 0;
    // Device pixels per point.
    virtual double getBackingScaleFactor() = 0;
    // Whether the view has anything to redraw on the CPU.
    virtual bool isDirty() = 0;
    // Adds the view's layers to the collector and leaves in `region` where the backing texture is
    // drawn.
    virtual void collectLayers(LayerCollector* collector, Region* region) = 0;
    // Opacity of the backing texture.
    virtual float getMainTextureAlpha() = 0;

protected:
    ~MetalRendererClient() = default;
};

class MetalRenderer : public NS::Object
{
public:
    struct Impl;

    // For a layer with a device; NULL (nil) otherwise. Retained once for the caller.
    static MetalRenderer* initWithMetalLayer(CA::MetalLayer* layer, NS::View* view);

    // With YES the backing keeps its contents across drawable-size changes.
    void setPreserveContentsOnResize(bool preserve);
    // Resizes (drawable size in pixels) and re-describes the backing store.
    void updateBacking(CGSize drawableSize, double backingScaleFactor, CGColorSpaceRef colorSpace,
                       bool isFlipped);
    // The CoreGraphics context over the backing's pixels, drawing in points; NULL before the first
    // updateBacking.
    CGContextRef getGraphicsContext() const;
    // Draws one frame, calling `client` back.
    void drawInMetalLayer(CA::MetalLayer* layer, MetalRendererClient* client);
    // The integer mean of the GPU durations stamped strictly between the two times (system time
    // units); 0 when there is none.
    std::uint64_t getAverageCommandBufferDurationForStartTime(std::uint64_t startTime, std::uint64_t endTime);
    // Moves the rendered pixels of the viewport by the amount, both in device pixels with rows
    // counted from the first row in memory.
    void scrollViewport(CGRect viewport, CGSize amount);
    // Captures the next frame's GPU work into a trace document at the URL.
    void doFrameCapture(NS::URL url);

    Impl& impl() const { return *fImpl; }

private:
    explicit MetalRenderer(std::unique_ptr<Impl> impl);
    ~MetalRenderer() override;

    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
