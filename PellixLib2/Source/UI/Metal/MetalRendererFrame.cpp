// Frame drawing, timing and capture: one frame of the view per call, the CPU drawing of its invalid
// region closed before any GPU pass, the passes encoded into one command buffer and the drawable
// presented; the GPU time of each frame is recorded on Metal's completion thread.

#include "UI/Metal/MetalRenderer.h"

#include "Basics/SystemTime.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/Region.h"
#include "UI/View.h"

#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGBitmapContext.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSObject.h>
#include <Metal/MTLCaptureManager.h>
#include <Metal/MTLCommandBuffer.h>
#include <Metal/MTLDevice.h>
#include <QuartzCore/CAMetalDrawable.h>
#include <QuartzCore/CAMetalLayer.h>
#include <os/log.h>

#include <cmath>
#include <numeric>

namespace Pellix {

namespace {

// Takes the mean by integer division, so the result is truncated: for samples {3, 4} it gives 7 /
// 2 = 3. It returns 0 for no samples, so the division never sees a zero size.
uint64_t meanOf(const std::deque<unsigned long long>& samples)
{
    if (samples.empty()) {
        return 0;
    }
    return std::accumulate(samples.begin(), samples.end(), 0ull) / samples.size();
}

} // namespace

// Falls back to 1.0 when there is no view or the view is not in a window, so a detached view
// renders at one pixel per point.
double GetBackingScaleFactorForView(NS::View* view)
{
    NS::Window* window = view ? view->window() : nullptr;
    return window ? window->backingScaleFactor() : 1.0;
}

// Returns nil without a layer or without a device on the layer. Otherwise the renderer takes its
// device, colour space and flip from the layer and marks the stencil texture stale, so the first
// frame makes it. The free lists are filled before any frame draws.
MetalRenderer* MetalRenderer::initWithMetalLayer(CA::MetalLayer* layer, NS::View* view)
{
    if (layer == nullptr || layer->device() == nullptr) {
        return nullptr;
    }
    auto* renderer = new MetalRenderer();
    renderer->initWithDevice(layer->device(), GetBackingScaleFactorForView(view), layer->colorspace(),
                             layer->contentsAreFlipped());
    renderer->fStencilTextureValid = false;
    renderer->fStencilInitialized = false;
    renderer->fPipelineState = MetalUtils::demandViewRenderingPipelineState(layer->device());
    renderer->initFreeLists();
    return renderer;
}

MetalRenderer::~MetalRenderer() = default;

void MetalRenderer::displayLayer(CA::MetalLayer* layer, MetalRendererClient* client)
{
    if (client != nullptr) {
        drawInMetalLayer(layer, client);
    }
}

void MetalRenderer::drawInMetalLayer(CA::MetalLayer* layer, MetalRendererClient* client)
{
    if (!sizeIsValid() || client == nullptr) {
        return;
    }
    NS::AutoreleasePool pool;
    // The completion handler shares this list and empties it only once the GPU has finished. The
    // objects the passes recorded therefore live until the GPU is done with them.
    auto transactions = std::make_shared<RenderTransactions>();
    Cocoa::scoped_objc<MTL::CommandBuffer> commandBuffer(getCommandBuffer());
    CA::MetalDrawable* drawable = layer ? layer->nextDrawable() : nullptr;
    // Without a drawable nothing is drawn, so that the invalid region stays for the next frame.
    if (drawable == nullptr || !commandBuffer) {
        return;
    }
    MTL::Texture* drawableTexture = drawable->texture();
    // Without a backing store the frame ends here, before any pass is encoded, and the uncommitted
    // command buffer is dropped.
    if (client->isDirty() &&
        !drawDirtyRegion(client, drawableTexture, commandBuffer.get(), transactions.get())) {
        return;
    }
    // The textures must exist before the render target stack below retains them.
    createStencilAndDepthTextures();
    createEffectRenderTarget();

    std::list<RenderPassLayerList> lists;
    bool useEffectRenderTarget = false;
    // Fills one layer list per render pass and decides whether the passes draw into the off-screen
    // effect target instead of the drawable.
    updateVertices(&lists, client, &useEffectRenderTarget);
    if (lists.empty()) {
        return;
    }
    const double scale = fViewportScaleFactor;
    const ViewportSize viewport = fViewportSize;
    RenderTargetStack stack;
    // The base target's rect is in points: the viewport's pixels divided by the scale. For
    // example, 2000x1000 pixels at scale 2 gives a rect of 1000x500.
    stack.push_back(std::make_shared<RenderTarget>(RenderTarget{
        Cocoa::shared_objc<MTL::Texture>(useEffectRenderTarget ? fEffectRenderTarget.get() : drawableTexture,
                                         Cocoa::Retain{}),
        Cocoa::shared_objc<MTL::Texture>(fStencilTexture.get(), Cocoa::Retain{}),
        CGRectMake(0, 0, viewport.width / scale, viewport.height / scale), 0}));
    EncoderRecord encoder;
    for (const RenderPassLayerList& list : lists) {
        encodeOneRenderPass(&list, &stack, client, commandBuffer.get(), &encoder, transactions);
    }
    // Closes the encoder the last pass left open before the copy and the client's callback encode
    // more work.
    encoder.end();
    if (useEffectRenderTarget) {
        // This rect is in pixels, not points, and covers the whole effect target.
        const CGRect whole = CGRectMake(0, 0, viewport.width, viewport.height);
        copyTexture(fEffectRenderTarget.get(), drawableTexture, &whole, &whole, commandBuffer.get(), 0,
                    fStencilTexture.get(), transactions);
    }
    client->postRenderCallback(drawableTexture, commandBuffer.get(), transactions.get());

    // Timing starts just before commit, so a recorded duration runs from submission to completion
    // and excludes the CPU encoding above.
    const uint64_t startTime = GetSystemTime();
    // Retains the renderer for the handler, which runs on Metal's completion thread after this
    // method has returned.
    Cocoa::shared_objc<MetalRenderer> self(this, Cocoa::Retain{});
    commandBuffer->addCompletedHandler([self, startTime, transactions](MTL::CommandBuffer*) {
        self->recordCommandBufferDuration(startTime);
        while (!transactions->empty()) {
            transactions->pop_back();
        }
    });
    commandBuffer->commit();
    commandBuffer->waitUntilScheduled();
    drawable->present();
    // A capture started by doFrameCapture covers only this frame: it is stopped and the manager
    // released once the frame is presented.
    if (fCaptureManager) {
        fCaptureManager->stopCapture();
        fCaptureManager.reset();
    }
}

// Returns false only when no backing store can be had. The log is skipped while the size is
// invalid, since no store is expected then.
bool MetalRenderer::drawDirtyRegion(MetalRendererClient* client, MTL::Texture* drawableTexture,
                                    MTL::CommandBuffer* commandBuffer, RenderTransactions* transactions)
{
    std::shared_ptr<CpuRenderTransaction> cpuPass = newCpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = cpuPass->getBackingStore();
    if (!store) {
        if (sizeIsValid()) {
            NSLog(CFSTR("could not get backing store"));
        }
        return false;
    }
    client->preRenderCallback(drawableTexture, commandBuffer);
    commandBuffer->setLabel(CFSTR("MyCommand"));
    CGContextRef context = store->getContext();
    // Puts the context into points on the store's pixel grid before the client draws.
    initCGContext(context, CGSizeMake(store->getPixelWidth(), store->getPixelHeight()), store->getScale(),
                  fIsFlipped);
    CGContextResetClip(context);
    // Saving and restoring the state keeps the client's clip and state changes from reaching later
    // drawing in the same context.
    CGContextSaveGState(context);
    if (client->fPellixView != nullptr) {
        cpuPass->addModRegion(client->fPellixView->getInvalRegion());
    }
    client->drawIntoContext(context, store, store->getSharedTexture(), commandBuffer, transactions);
    CGContextRestoreGState(context);
    return true;
}

// Runs on Metal's completion thread. The lock is shared with the two average getters, which run on
// other threads.
void MetalRenderer::recordCommandBufferDuration(uint64_t startTime)
{
    std::lock_guard held(fCmdBufDurationLock);
    const uint64_t now = GetSystemTime();
    // Each sample is stored with its completion time, which is what extractTimeRange later filters
    // on.
    fCmdBufDuration.push(now - startTime, now);
}

void MetalRenderer::updateBacking(CGSize drawableSize, double backingScaleFactor, CGColorSpaceRef colorSpace,
                                  bool isFlipped)
{
    MetalBackingStore::updateBacking(drawableSize, backingScaleFactor, colorSpace, isFlipped);
    // Bit 0 of fNeedNewBufferFlags set leaves both textures invalid, so the next frame remakes
    // them. In every case the stencil contents must be initialized again.
    const bool valid = (fNeedNewBufferFlags & 1) == 0;
    fEffectRenderTargetValid = valid;
    fStencilTextureValid = valid;
    fStencilInitialized = false;
}

void MetalRenderer::initCGContext(CGContextRef context, CGSize sizeInDevicePixels, double backingScale,
                                  bool isFlipped)
{
    // Concatenating the inverse of the current CTM yields the identity, so the steps below start
    // from device pixels whatever the context held before. For example, flipped, with height 1000
    // and scale 2, the point (0, 0) maps to pixel (0, 1000).
    CGContextConcatCTM(context, CGAffineTransformInvert(CGContextGetCTM(context)));
    if (isFlipped) {
        CGContextTranslateCTM(context, 0, sizeInDevicePixels.height);
        CGContextScaleCTM(context, 1, -1);
    }
    CGContextScaleCTM(context, backingScale, backingScale);
}

void MetalRenderer::scrollViewport(CGRect viewport, CGSize amount)
{
    const std::shared_ptr<CpuRenderTransaction> cpuPass = newCpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = cpuPass->getBackingStore();
    if (!store) {
        return;
    }
    // The whole store is then marked modified through an infinite region, so the next frame treats
    // all of it as changed.
    store->scroll_viewport(viewport, amount);
    Region everything;
    everything.MakeInfinite();
    cpuPass->addModRegion(everything);
}

void MetalRenderer::scrollPointViewport(CGRect viewport, CGSize amount)
{
    CGContextRef context = getGraphicsContext();
    if (context == nullptr) {
        return;
    }
    // The context's device space counts rows up from the store's last row, the store's own rows
    // down from its first: the store's height mirrors one into the other, whatever the drawable's.
    const CGRect device = CGRectStandardize(CGContextConvertRectToDeviceSpace(context, viewport));
    // Rounds inward to whole pixels, so only pixels fully inside the rect move. For example, x
    // from 10.3 to 20.7 gives 11 to 20. A rect under one pixel wide or high moves nothing.
    const double left = std::ceil(device.origin.x);
    const double right = std::floor(device.origin.x + device.size.width);
    const double bottom = std::ceil(device.origin.y);
    const double top = std::floor(device.origin.y + device.size.height);
    if (right <= left || top <= bottom) {
        return;
    }
    // The difference of two mapped points turns the amount into a device-space vector without the
    // translation. Its y is negated below because the store's rows run downward.
    const CGPoint origin = CGContextConvertPointToDeviceSpace(context, CGPointMake(0, 0));
    const CGPoint moved =
        CGContextConvertPointToDeviceSpace(context, CGPointMake(amount.width, amount.height));
    const double height = static_cast<double>(CGBitmapContextGetHeight(context));
    // For example, with a store height of 1000 and device rows 100 to 300, the store rect starts
    // at row 700 and is 200 high.
    scrollViewport(CGRectMake(left, height - top, right - left, top - bottom),
                   CGSizeMake(moved.x - origin.x, -(moved.y - origin.y)));
}

uint64_t MetalRenderer::getAverageCommandBufferDuration()
{
    std::lock_guard held(fCmdBufDurationLock);
    return meanOf(fCmdBufDuration.values());
}

uint64_t MetalRenderer::getAverageCommandBufferDurationForStartTime(uint64_t startTime, uint64_t endTime)
{
    std::lock_guard held(fCmdBufDurationLock);
    return meanOf(fCmdBufDuration.extractTimeRange(startTime, endTime));
}

void MetalRenderer::doFrameCapture(NS::URL url)
{
    // The shared manager stays retained in fCaptureManager until drawInMetalLayer stops the
    // capture after the next frame. Every failure resets it here, so no frame stops a capture that
    // never started.
    fCaptureManager.reset(MTL::CaptureManager::sharedCaptureManager(), Cocoa::Retain{});
    NSLog(CFSTR("Retain count: %u"), static_cast<unsigned>(fCaptureManager->retainCount()));
    if (!fCaptureManager->supportsDestination(MTL::CaptureDestinationGPUTraceDocument)) {
        os_log(OS_LOG_DEFAULT, "!! %s - cannot capture to GPU trace document!",
               "-[MetalRenderer doFrameCapture:]");
        fCaptureManager.reset();
        return;
    }
    Cocoa::scoped_objc<MTL::CaptureDescriptor> descriptor(MTL::CaptureDescriptor::alloc()->init());
    descriptor->setCaptureObject(getMetalDevice());
    descriptor->setDestination(MTL::CaptureDestinationGPUTraceDocument);
    descriptor->setOutputURL(url);
    NS::Error error = nullptr;
    if (!fCaptureManager->startCaptureWithDescriptor(descriptor.get(), &error)) {
        // The description is a copy, so it is released after logging.
        CFStringRef description = error ? CFErrorCopyDescription(error) : nullptr;
        NSLog(CFSTR("GPU capture failed: %@"), description);
        if (description) {
            CFRelease(description);
        }
        if (error) {
            CFRelease(error);
        }
        fCaptureManager.reset();
    }
}

} // namespace Pellix
