#pragma once

// MetalBackingStore owns a surface's current BackingStore, makes a new one when the surface's size,
// scale, colour space or orientation change (lazily, in the first pass that follows), and
// serialises its users through the render transactions: a CPU pass and a GPU pass never hold the
// store at the same time. The use counts and the pending-store flags change under one condition
// lock, and every change wakes all its waiters. It also scrolls its store's pixels on the GPU and,
// when asked, carries the old pixels over into a new store.

#include "UI/Metal/BackingStore.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/Metal/RenderTransaction.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSCondition.h>
#include <Foundation/NSObject.h>
#include <Metal/MTLTypes.h>
#include <ScopedObjc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace MTL {
class CommandBuffer;
class CommandQueue;
class Device;
class Texture;
} // namespace MTL

class MetalBackingStore : public NS::Object
{
public:
    // The surface's size in device pixels.
    struct ViewportSize
    {
        uint32_t width = 0;
        uint32_t height = 0;

        bool operator==(const ViewportSize&) const = default;
    };

    // Owned by the caller; initialise it with initWithDevice before any other call.
    static MetalBackingStore* alloc();
    // Returns this. The scale arrives with the first updateBacking. Without a device no store is
    // ever made: every pass then holds none.
    MetalBackingStore* initWithDevice(MTL::Device* device, double backingScaleFactor,
                                      CGColorSpaceRef colorSpace, bool isFlipped);

    // Records the surface (its size in device pixels) and decides whether the next pass needs a new
    // store: growing, or changing the orientation, does; shrinking keeps the larger store. Waits
    // while another thread is making a store. Main thread only.
    void updateBacking(CGSize size, double backingScaleFactor, CGColorSpaceRef colorSpace, bool isFlipped);
    // Makes the pending store, or waits while another thread makes it.
    void maybeInitBuffers();
    // Makes a store for the recorded surface (twice its size on unified memory, within the device's
    // limit), copying the old pixels over when asked to and the scale is unchanged.
    void initBuffers();

    // Open a pass and return the store it holds (empty when there is none): the blocking getters
    // wait until no pass of the other kind is open; the try getters answer empty at once instead,
    // and an empty answer from them holds no pass. The caller ends a pass it got with
    // endCpuRenderTransaction / endGpuRenderTransaction.
    std::shared_ptr<BackingStore> getBackingStoreForCpuRenderPass();
    std::shared_ptr<BackingStore> getBackingStoreForGpuRenderPass();
    std::shared_ptr<BackingStore> tryGetBackingStoreForCpuRenderPass();
    std::shared_ptr<BackingStore> tryGetBackingStoreForGpuRenderPass();
    // The current store, without waiting and without opening a pass; empty before the first pass
    // has made one.
    std::shared_ptr<BackingStore> getBackingStoreImmediately() const;

    // Open a pass as the blocking getters do.
    std::shared_ptr<Pellix::CpuRenderTransaction> newCpuRenderTransaction();
    std::shared_ptr<Pellix::GpuRenderTransaction> newGpuRenderTransaction();

    // Wait until no pass of the named kind (or of either kind) is open.
    void waitForGpuRenderToFinish();
    void waitForCpuRenderToFinish();
    void waitForAllBackingStoreOpsToFinish();
    // The same with `lock` (this store object's condition) already held by the caller.
    void waitForGpuRenderToFinishLocked(NS::Condition* lock);
    void waitForCpuRenderToFinishLocked(NS::Condition* lock);

    // Encodes filling the current store with zeros on both of its copies; does not commit.
    void clearBackingInCommandBuffer(MTL::CommandBuffer* commandBuffer);
    // Moves the pixels inside the viewport by `offset` (width and height as x and y), both in
    // device pixels, on the GPU. The GPU pass stays open until the command buffer has completed.
    virtual void scrollViewport(CGRect viewport, CGSize offset);
    // Narrows `size` (extents from the origin) to what lies inside the texture; NO when the origin
    // lies outside it.
    bool sanitizeBlitMeasurementsForTexture(MTL::Texture* texture, MTL::Origin origin, MTL::Size& size) const;

    // The current store's context when the surface has a size and a store exists, else NULL.
    CGContextRef getGraphicsContext() const;
    bool sizeIsValid() const;
    bool haveBacking() const;
    bool backingIsClear() const;
    ViewportSize getViewportSize() const;
    double getBackingScaleFactor() const;
    MTL::Device* getMetalDevice() const;
    MTL::CommandQueue* getCommandQueue() const;
    // A new command buffer of the queue, retained for the caller; nil without device.
    MTL::CommandBuffer* getCommandBuffer() const;
    std::optional<Pellix::MetalUtils::TextureSize> maximumTextureSize() const;
    // Whether a new store takes over the old one's pixels; off by default.
    bool preserveContentsOnResize() const;
    void setPreserveContentsOnResize(bool preserve);

    // Transactions. The caller holds the condition lock: records a device-pixel rectangle (rows
    // counted from the first row in memory) that the open CPU passes changed; kept only when the
    // current store is managed.
    void addCPUModRegion(MTL::Region region);
    // The last CPU pass to end flushes the recorded rectangles' bytes to the GPU copy.
    void endCpuRenderTransaction();
    void endGpuRenderTransaction();
    NS::Condition* getBackingStoreLock() const;

    // Commits the command buffer and returns once it has completed.
    static void submitBufferSynchronously(MTL::CommandBuffer* commandBuffer);
    // The blits that move a viewport's pixels by an offset (rounded, halves away from zero): the
    // source and its size, and where the source lands. NO when nothing of the viewport stays in it
    // (an offset of at least its extent), or for a viewport or offset that is not finite or lies
    // beyond any texture's reach.
    static bool sanitizeScrollMeasurementsForViewport(CGRect viewport, CGPoint offset,
                                                      MTL::Origin& sourceOrigin, MTL::Size& sourceSize,
                                                      MTL::Origin& destinationOrigin);
    // Encodes the move of the viewport's pixels (clipped to the store) through the store's private
    // texture; does not commit.
    static void scrollBackingStore(std::shared_ptr<BackingStore>* store, CGRect viewport, CGPoint offset,
                                   MTL::CommandBuffer* commandBuffer);

protected:
    MetalBackingStore() = default;
    ~MetalBackingStore() override;

    bool fIsFlipped = false;
    Cocoa::scoped_objc<MTL::Device> fDevice;
    MTL::CommandQueue* fCommandQueue = nullptr;
    ViewportSize fViewportSize;
    double fViewportScaleFactor = 0.0;
    CGColorSpaceRef fSpaceRef = nullptr;
    std::shared_ptr<BackingStore> fBackingStore;
    NS::Condition* fBackingStoreLock = nullptr;
    std::atomic<int32_t> fGpuRenderUseCount{0};
    std::atomic<int32_t> fCpuRenderUseCount{0};
    // Bit 0: a new store is needed before the next pass; bit 1: a thread is making it.
    std::atomic<uint32_t> fNeedNewBufferFlags{0};
    bool fValidSize = false;
    std::vector<MTL::Region> fModRegions;
    bool _preserveContentsOnResize = false;

private:
    friend struct Pellix::RenderTransactionImpl;

    using PassKind = Pellix::RenderPassKind;

    std::atomic<int32_t>& useCount(PassKind kind);
    // Whether the current store is too small for the recorded surface, or of the other orientation.
    // The caller holds the lock.
    bool needsNewStore(bool wasFlipped) const;
    // Counts a pass of the kind once no pass of the other kind is open (returning empty at once when one
    // is and `tryOnly`), makes a pending store, and returns the store the pass holds. `counted`
    // (when given) tells whether the pass was counted; with `tryOnly` it never is when no store exists.
    std::shared_ptr<BackingStore> openPass(PassKind kind, bool tryOnly, bool* counted = nullptr);
    // Ends a counted pass and wakes the waiters; the last CPU pass flushes the modified rows.
    void releasePass(PassKind kind);
    // The caller holds the lock.
    void flushModRegions();
    void waitWhileOpenLocked(NS::Condition* lock, const std::atomic<int32_t>& count);
};
