#pragma once

// The renderer of one host view. It is the view's backing store as well: the CPU draws the view's
// invalid region into the store, and the GPU samples the store as the view's backing texture. One
// frame (drawInMetalLayer, on the main thread): isDirty; when dirty, preRenderCallback, then the CPU
// drawing of the invalid region through drawIntoContext, closed before any GPU pass; then the layers
// are collected (collectLayers, getMainTextureAlpha) into vertex buffers, the passes encoded,
// postRenderCallback, and the frame is committed and presented. When the GPU has finished the frame,
// Metal's completion thread records its duration and releases the frame's transactions, which gives
// back what the frame used: store passes, vertex buffers, argument buffers and encoders.
//
// The work is split by responsibility over MetalRendererFrame (frame drawing, timing and capture),
// MetalRendererEncoding (render passes), MetalRendererVertices (vertex generation) and
// MetalRendererResources (free lists and the renderer's own textures).

#include "UI/Geometry.h"
#include "UI/Metal/FreeList.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/PerfVertex.h"
#include "UI/Metal/RenderPassLayerList.h"
#include "UI/Metal/RenderTarget.h"
#include "Util/TimestampedAverager.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSTypes.h>
#include <Metal/MTLArgumentEncoder.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLCaptureManager.h>
#include <Metal/MTLRenderCommandEncoder.h>
#include <Metal/MTLRenderPass.h>
#include <Metal/MTLTexture.h>
#include <Metal/MTLTypes.h>
#include <ScopedObjc.h>

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace CA {
class MetalLayer;
}

namespace MTL {
class CommandBuffer;
class RenderPipelineState;
} // namespace MTL

namespace NS {
class View;
}

class ScrollableBuffer;

namespace Pellix {

class LayerCollector;
class PassVertices;
class Region;
class RenderTransaction;
class View;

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

    // The view whose invalid region a dirty frame marks as modified; may be NULL.
    Pellix::View* fPellixView = nullptr;

protected:
    ~MetalRendererClient() = default;
};

// The backing scale factor of the view's window; 1.0 without a window.
double GetBackingScaleFactorForView(NS::View* view);

class MetalRenderer : public MetalBackingStore
{
public:
    // The render encoder a frame is drawing with, and the descriptor it was made from; both nil
    // between encoders.
    struct EncoderRecord
    {
        Cocoa::scoped_objc<MTL::RenderCommandEncoder> encoder;
        Cocoa::scoped_objc<MTL::RenderPassDescriptor> descriptor;

        // Ends the encoder, if any, and empties the record.
        void end();
    };

    // A renderer for a layer with a device, retained once for the caller; NULL otherwise.
    static MetalRenderer* initWithMetalLayer(CA::MetalLayer* layer, NS::View* view);

    // Frame drawing, timing and capture.
    void drawInMetalLayer(CA::MetalLayer* layer, MetalRendererClient* client);
    // Nothing without a client.
    void displayLayer(CA::MetalLayer* layer, MetalRendererClient* client);
    // Resizes (drawable size in pixels) and re-describes the backing; the renderer's textures follow
    // in the next frame.
    void updateBacking(CGSize drawableSize, double backingScaleFactor, CGColorSpaceRef colorSpace,
                       bool isFlipped);
    // Whether the backing draws with y down.
    bool isFlipped() const { return fIsFlipped; }
    void setPipelineState(MTL::RenderPipelineState* state) { fPipelineState = state; }
    MTL::RenderPipelineState* getPipelineState() const { return fPipelineState; }
    // Makes the context draw in points over a store of the size (device pixels), y down when flipped.
    static void initCGContext(CGContextRef context, CGSize sizeInDevicePixels, double backingScale,
                              bool isFlipped);
    // Moves the pixels of the viewport by the amount on the CPU, both in device pixels with rows
    // counted from the first row in memory, and marks the whole store modified.
    void scrollViewport(CGRect viewport, CGSize amount) override;
    // The same for a viewport and an amount in points of the current store's context: the store's
    // whole pixels inside the viewport move by the amount, which is whole pixels. Nothing without a
    // context.
    void scrollPointViewport(CGRect viewport, CGSize amount);
    // The integer mean of the last GPU durations (system time units); 0 without any.
    uint64_t getAverageCommandBufferDuration();
    // The same over the durations stamped strictly between the two times.
    uint64_t getAverageCommandBufferDurationForStartTime(uint64_t startTime, uint64_t endTime);
    // Captures the GPU work from now up to the end of the next frame into a trace document.
    void doFrameCapture(NS::URL url);

    // Vertex generation: appends the frame's lists of passes and says whether the frame draws into
    // the effect target.
    void updateVertices(std::list<RenderPassLayerList>* lists, MetalRendererClient* client,
                        bool* outUseEffectRenderTarget);
    // Two triangles showing the backing texture over the rectangle (points).
    std::array<PerfVertex, 6> getVerticesForRect(const Rect* rect, MetalRendererClient* client);

    // Render-pass encoding.
    void encodeOneRenderPass(const RenderPassLayerList* list, RenderTargetStack* stack,
                             MetalRendererClient* client, MTL::CommandBuffer* commandBuffer,
                             EncoderRecord* encoder, const std::shared_ptr<RenderTransactions>& transactions);
    void createRenderEncoder(const RenderPassLayerList* list, const RenderTarget* target,
                             MTL::CommandBuffer* commandBuffer, MTL::LoadAction loadAction,
                             EncoderRecord* encoder, const std::shared_ptr<RenderTransactions>& transactions);
    static bool canReuseEncoder(const EncoderRecord* encoder, const MTL::RenderPassDescriptor* descriptor);
    void setStencilAttachmentDescriptor(int op, uint64_t stencilPassIndex,
                                        MTL::RenderPassDescriptor* descriptor, const RenderTarget* target);
    void massageRenderEncoder(MTL::RenderCommandEncoder* encoder, int op, uint64_t stencilPassIndex);
    MTL::RenderPipelineState* getPipelineStateForStencilOp(int op, uint64_t stencilPassIndex);
    static MTL::LoadAction getLoadAction(const RenderTargetStack* stack, int op);
    void prepareNewRenderTarget(const RenderTarget* target, const RenderTarget* previous,
                                MTL::CommandBuffer* commandBuffer, bool copyColorTexture);
    void copyTexture(MTL::Texture* source, MTL::Texture* destination, const CGRect* sourceRect,
                     const CGRect* destinationRect, MTL::CommandBuffer* commandBuffer,
                     uint64_t stencilPassIndex, MTL::Texture* depthStencil,
                     const std::shared_ptr<RenderTransactions>& transactions);

    // Resources.
    void initFreeLists();
    void initArgumentBuffers(uint64_t count);
    void initVertexBuffers(uint64_t count);
    // Each grows the lists to a frame's need, and is false when the device could not make enough of
    // their elements.
    bool maybeGrowFreeLists(uint64_t layerCount);
    bool maybeGrowFreeListsForVertexCount(uint64_t vertexCount);
    bool maybeGrowFreeListsForRenderPassCount(uint64_t passCount);
    void createStencilAndDepthTextures();
    void createEffectRenderTarget();

    using BufferList = FreeList<Cocoa::shared_objc<MTL::Buffer>>;
    using EncoderList = FreeList<Cocoa::shared_objc<MTL::ArgumentEncoder>>;
    BufferList& vertexBuffers() { return fVertBuffers; }
    BufferList& argumentBuffers() { return fArgBuffers; }
    EncoderList& argumentEncoders() { return fArgEncoders; }
    MTL::Texture* stencilTexture() const { return fStencilTexture.get(); }
    MTL::Texture* effectRenderTarget() const { return fEffectRenderTarget.get(); }
    bool stencilInitialized() const { return fStencilInitialized; }

protected:
    MetalRenderer() = default;
    ~MetalRenderer() override;

private:
    // Grows the vertex buffers, then the argument buffers, to `target` elements, logging as `method`;
    // false when a list still holds fewer.
    bool growFreeListsTo(uint64_t target, const char* method);
    // The size of the renderer's textures: twice the viewport while a new store is pending, else the
    // store's size; empty without a valid size.
    bool textureSizeDevicePixels(MTL::Size& size) const;
    // Encodes the ops 4 to 6; false when the pass draws nothing more.
    bool encodeFilterOp(const RenderPassLayerList* list, RenderTargetStack* stack,
                        MTL::CommandBuffer* commandBuffer, EncoderRecord* encoder,
                        const std::shared_ptr<RenderTransactions>& transactions);
    // Hands the list's vertex buffer back when the frame's GPU work has completed.
    void returnVertexBuffer(const RenderPassLayerList* list,
                            const std::shared_ptr<RenderTransactions>& transactions);
    // Draws the list's triangles into the current target.
    void drawPass(const RenderPassLayerList* list, RenderTarget* target, MTL::CommandBuffer* commandBuffer,
                  MTL::LoadAction loadAction, EncoderRecord* encoder,
                  const std::shared_ptr<RenderTransactions>& transactions);
    // The CPU part of a dirty frame; false when there is no store to draw into.
    bool drawDirtyRegion(MetalRendererClient* client, MTL::Texture* drawableTexture,
                         MTL::CommandBuffer* commandBuffer, RenderTransactions* transactions);
    void recordCommandBufferDuration(uint64_t startTime);
    // Reads the pass's vertices into vertex buffers of at most 819 vertices and appends a list per
    // buffer.
    void appendLists(std::list<RenderPassLayerList>* lists, PassVertices& vertices,
                     const std::map<int, RenderPassTextureData>& textures, int op,
                     const LayerCollector::RenderPass& pass);

    MTL::RenderPipelineState* fPipelineState = nullptr;
    BufferList fVertBuffers;
    BufferList fArgBuffers;
    EncoderList fArgEncoders;
    MTL::Size fStencilTextureSizeDevicePixels;
    Cocoa::scoped_objc<MTL::Texture> fStencilTexture;
    bool fStencilTextureValid = false;
    TimestampedAverager<unsigned long long, 10> fCmdBufDuration;
    std::mutex fCmdBufDurationLock;
    bool fStencilInitialized = false;
    Cocoa::scoped_objc<MTL::Texture> fEffectRenderTarget;
    MTL::Size fEffectRenderTargetSizeDevicePixels;
    bool fEffectRenderTargetValid = false;
    Cocoa::scoped_objc<MTL::CaptureManager> fCaptureManager;
};

} // namespace Pellix
