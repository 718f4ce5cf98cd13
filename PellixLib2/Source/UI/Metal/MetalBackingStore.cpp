/*
 * Keeps a view's pixel store sized to its viewport and lets CPU and GPU render passes take turns
 * on it. updateBacking records size, scale, flip and color space under the condition lock and sets
 * fNeedNewBufferFlags to 1 when the current store no longer fits. The next pass to open claims the
 * rebuild by adding bit 2, builds the store outside the lock, may copy the old pixels across, and
 * publishes it. Two use counts keep the kinds apart: a pass of one kind waits until no pass of the
 * other is open, and each release broadcasts on the condition.
 */
#include "UI/Metal/MetalBackingStore.h"

#include <Foundation/NSObject.h>
#include <Metal/MTLBlitCommandEncoder.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLCommandBuffer.h>
#include <Metal/MTLCommandQueue.h>
#include <Metal/MTLDevice.h>
#include <Metal/MTLTexture.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

// Device pixels per point as the stores are made: a scale of exactly 0 counts as 1.
double storeScale(double scale)
{
    return scale == 0.0 ? 1.0 : scale;
}

// A side in device pixels, truncated; 0 for anything that is not a positive number.
uint32_t pixelSide(double side)
{
    constexpr double kMax = std::numeric_limits<uint32_t>::max();
    // For example 2.9 gives 2, 0.5 and NaN give 0 (NaN fails the comparison), and anything past
    // the uint32_t range is clamped to its maximum.
    return side >= 1.0 ? static_cast<uint32_t>(std::min(side, kMax)) : 0;
}

// Runs the body with the condition's lock held.
template <typename Body>
auto locked(NS::Condition* lock, Body body)
{
    // The condition is the one lock over the store's state; lock_guard releases it on return and
    // on a throw alike.
    std::lock_guard held(*lock);
    return body();
}

// Copies what both stores hold of the old one's pixels, on the GPU, into both copies of the new
// one, and returns once the copy has completed. A flipped store's drawing starts at its first memory
// row, an unflipped one's at its last: the rows copied keep their distance from that row.
void copyPixels(const BackingStore& from, const BackingStore& to, bool flipped, MTL::CommandQueue* queue)
{
    NS::AutoreleasePool pool;
    MTL::CommandBuffer* commandBuffer = queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = commandBuffer->blitCommandEncoder();
    const auto fromHeight = static_cast<unsigned long>(from.getPixelHeight());
    const auto toHeight = static_cast<unsigned long>(to.getPixelHeight());
    const MTL::Size shared{static_cast<unsigned long>(std::min(from.getPixelWidth(), to.getPixelWidth())),
                           std::min(fromHeight, toHeight), 1};
    // Unflipped, from 100 rows into 120: shared is 100, sourceRow 0 and the destination starts 20
    // rows in; from 120 into 100: sourceRow is 20 and the offset 0.
    const unsigned long sourceRow = flipped ? 0 : fromHeight - shared.height;
    const unsigned long destinationOffset = flipped ? 0 : (toHeight - shared.height) * to.getBytesPerRow();
    blit->copyFromTexture(from.getSharedTexture(), 0, 0, MTL::Origin{0, sourceRow, 0}, shared,
                          to.getSharedBuffer(), destinationOffset, to.getBytesPerRow(),
                          to.getAllocationSize() - destinationOffset);
    // Managed storage keeps a CPU copy that only sees what the GPU wrote once this command has
    // run.
    if (to.isManaged()) {
        blit->synchronizeResource(to.getSharedBuffer());
    }
    blit->endEncoding();
    // Blocking here lets initBuffers publish the new store with the old pixels already in it.
    MetalBackingStore::submitBufferSynchronously(commandBuffer);
}

} // namespace

MetalBackingStore* MetalBackingStore::alloc()
{
    return new MetalBackingStore();
}

// No store is made here: the first comes from a pass opened after updateBacking. Without a device
// the command queue stays null, which also rules out copying pixels on resize.
MetalBackingStore* MetalBackingStore::initWithDevice(MTL::Device* device, double, CGColorSpaceRef colorSpace,
                                                     bool isFlipped)
{
    fDevice.reset(device, Cocoa::Retain{});
    fCommandQueue = device ? Pellix::MetalUtils::demandCommandQueue(device) : nullptr;
    fSpaceRef = colorSpace ? CGColorSpaceRetain(colorSpace) : nullptr;
    fNeedNewBufferFlags = 0;
    fValidSize = false;
    fIsFlipped = isFlipped;
    fGpuRenderUseCount = 0;
    fCpuRenderUseCount = 0;
    fBackingStoreLock = NS::Condition::alloc()->init();
    _preserveContentsOnResize = false;
    return this;
}

MetalBackingStore::~MetalBackingStore()
{
    fBackingStore.reset();
    if (fBackingStoreLock) {
        fBackingStoreLock->release();
    }
    CGColorSpaceRelease(fSpaceRef);
}

void MetalBackingStore::updateBacking(CGSize size, double backingScaleFactor, CGColorSpaceRef colorSpace,
                                      bool isFlipped)
{
    std::lock_guard held(*fBackingStoreLock);
    // The thread making a store reads the surface; a request made meanwhile would be lost when it
    // clears the flags.
    while (fNeedNewBufferFlags & 2) {
        fBackingStoreLock->wait();
    }
    // The size is taken as device pixels and truncated: a width of 0.4 gives 0, which leaves
    // fValidSize false.
    fViewportSize = {pixelSide(size.width), pixelSide(size.height)};
    fViewportScaleFactor = backingScaleFactor;
    const bool wasFlipped = fIsFlipped;
    fIsFlipped = isFlipped;
    if (colorSpace != fSpaceRef) {
        CGColorSpaceRelease(fSpaceRef);
        fSpaceRef = colorSpace ? CGColorSpaceRetain(colorSpace) : nullptr;
    }
    if (!fDevice) {
        // Without a device no store is ever made.
        fNeedNewBufferFlags = 0;
    } else if (!fBackingStore || (fNeedNewBufferFlags & 1)) {
        // A request already pending stays pending even when the new size would fit the old store.
        fNeedNewBufferFlags = 1;
    } else {
        const bool needed = needsNewStore(wasFlipped);
        fNeedNewBufferFlags = needed ? 1 : 0;
        // When the old store still fits, only its scale changes and the store is kept.
        if (!needed) {
            fBackingStore->setScale(backingScaleFactor);
        }
    }
    fValidSize = fDevice && fViewportSize.width != 0 && fViewportSize.height != 0;
    fBackingStoreLock->broadcast();
}

// Any flip change needs a new store. Otherwise the viewport is turned into points and
// ScrollableBuffer gives the allocation size and row length it would need at the device's linear
// texture alignment; a store at least as large in each is reused, so shrinking from 200 by 100
// pixels to 150 by 80 keeps it.
bool MetalBackingStore::needsNewStore(bool wasFlipped) const
{
    if (wasFlipped != fIsFlipped) {
        return true;
    }
    const double scale = storeScale(fViewportScaleFactor);
    const CGSize points{fViewportSize.width / scale, fViewportSize.height / scale};
    const unsigned long long alignment =
        fDevice->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm);
    const BackingStore& store = *fBackingStore;
    if (ScrollableBuffer::GetAllocationSize(points, scale, alignment) > store.getAllocationSize() ||
        fViewportSize.width > store.getPixelWidth() || fViewportSize.height > store.getPixelHeight()) {
        return true;
    }
    return ScrollableBuffer::GetBytesPerRow(points, scale, alignment) > store.getBytesPerRow();
}

// Flag 1 marks a pending store, 2 a build in progress. Only the thread that finds exactly 1 claims
// the build; others wait out a running build and return without building, even when it failed and
// left the request pending for the next pass.
void MetalBackingStore::maybeInitBuffers()
{
    const bool claimed = locked(fBackingStoreLock, [&] {
        if ((fNeedNewBufferFlags & 3) == 1) {
            fNeedNewBufferFlags = 3;
            return true;
        }
        while (fNeedNewBufferFlags & 2) {
            fBackingStoreLock->wait();
        }
        return false;
    });
    if (!claimed) {
        return;
    }
    const auto finish = [this](uint32_t flags) {
        locked(fBackingStoreLock, [&] {
            fNeedNewBufferFlags = flags;
            fBackingStoreLock->broadcast();
        });
    };
    // The lock is not held across the build: initBuffers takes it only to read the surface and to
    // publish the store, so releases and queries are not held up by the GPU copy.
    try {
        initBuffers();
    } catch (...) {
        // Still pending: the next pass tries again.
        finish(1);
        throw;
    }
    // Clearing both bits and broadcasting lets updateBacking, which waits while a build runs,
    // record the next change.
    finish(0);
}

void MetalBackingStore::initBuffers()
{
    if (!fDevice) {
        return;
    }
    struct Surface
    {
        double scale;
        uint64_t width;
        uint64_t height;
        bool flipped;
        bool preserve;
        CGColorSpaceRef colorSpace;
        std::shared_ptr<BackingStore> old;
    };
    // A snapshot taken under the lock; the retained color space is released by the unique_ptr on
    // every return path, and holding the old store keeps it alive for the copy.
    const Surface surface = locked(fBackingStoreLock, [&] {
        return Surface{storeScale(fViewportScaleFactor),
                       fViewportSize.width,
                       fViewportSize.height,
                       fIsFlipped,
                       _preserveContentsOnResize,
                       fSpaceRef ? CGColorSpaceRetain(fSpaceRef) : nullptr,
                       fBackingStore};
    });
    const std::unique_ptr<CGColorSpace, void (*)(CGColorSpaceRef)> colorSpace(surface.colorSpace,
                                                                              CGColorSpaceRelease);
    const Pellix::MetalUtils::TextureSize limit =
        Pellix::MetalUtils::getMaxTextureSize(fDevice.get()).value_or(Pellix::MetalUtils::TextureSize{});
    uint64_t width = surface.width;
    uint64_t height = surface.height;
    // With unified memory the store gets twice the viewport in each side before the device limit
    // cuts it: 800 by 600 becomes 1600 by 1200 if the limit allows.
    if (fDevice->hasUnifiedMemory()) {
        width <<= 1;
        height <<= 1;
    }
    width = std::min(width, limit.width);
    height = std::min(height, limit.height);
    // A zero side marks the size invalid and keeps the old store; maybeInitBuffers then clears the
    // flags, so no retry happens before the next updateBacking.
    if (width == 0 || height == 0) {
        locked(fBackingStoreLock, [&] { fValidSize = false; });
        return;
    }
    const double scale = surface.scale;
    // The store takes its size in points: 1600 pixels at scale 2 is passed as 800 and comes out as
    // 1600 pixels.
    auto store = std::make_shared<BackingStore>(
        fDevice.get(), CGSize{static_cast<double>(width) / scale, static_cast<double>(height) / scale}, scale,
        surface.colorSpace);

    // Old pixels are copied only when preserving is on, an old store exists at the same scale and
    // a command queue is at hand.
    if (surface.preserve && surface.old && surface.old->getScale() == store->getScale() && fCommandQueue) {
        copyPixels(*surface.old, *store, surface.flipped, fCommandQueue);
    }
    if (CGContextRef context = store->getContext()) {
        store->setPointTransform(context, surface.flipped);
    }
    locked(fBackingStoreLock, [&] { fBackingStore = std::move(store); });
}

std::atomic<int32_t>& MetalBackingStore::useCount(PassKind kind)
{
    return kind == PassKind::cpu ? fCpuRenderUseCount : fGpuRenderUseCount;
}

// countedOut reports whether a use count was taken, which the caller must give back through
// releasePass. The try form gives up at once when a pass of the other kind is open, checked again
// under the lock; the blocking form waits for that count to reach zero. A count at INT32_MAX
// yields an empty result without counting.
std::shared_ptr<BackingStore> MetalBackingStore::openPass(PassKind kind, bool tryOnly, bool* countedOut)
{
    bool ignored = false;
    bool& counted = countedOut ? *countedOut : ignored;
    std::atomic<int32_t>& own = useCount(kind);
    std::atomic<int32_t>& other = useCount(kind == PassKind::cpu ? PassKind::gpu : PassKind::cpu);
    counted = false;
    if (tryOnly && other != 0) {
        return {};
    }
    {
        std::lock_guard held(*fBackingStoreLock);
        if (tryOnly && other != 0) {
            return {};
        }
        waitWhileOpenLocked(fBackingStoreLock, other);
        if (own == std::numeric_limits<int32_t>::max()) {
            return {};
        }
        ++own;
        counted = true;
    }
    try {
        // A pending store is built after counting, so the other kind cannot open a pass while the
        // store is replaced.
        maybeInitBuffers();
    } catch (...) {
        releasePass(kind);
        counted = false;
        throw;
    }
    if (kind == PassKind::cpu) {
        waitForGpuRenderToFinish();
    }
    std::shared_ptr<BackingStore> store = getBackingStoreImmediately();
    // Only the try form gives the count back when there is no store; the blocking form keeps it,
    // so its caller must end the pass either way.
    if (tryOnly && !store) {
        releasePass(kind);
        counted = false;
    }
    return store;
}

void MetalBackingStore::releasePass(PassKind kind)
{
    std::lock_guard held(*fBackingStoreLock);
    // The post-decrement yields the old value, so 1 means this was the last pass of its kind; only
    // the last CPU pass flushes, with the lock held.
    if (useCount(kind)-- == 1 && kind == PassKind::cpu) {
        flushModRegions();
    }
    fBackingStoreLock->broadcast();
}

// Each recorded region becomes a byte range of the shared buffer, cut to the allocation and
// reported with didModifyRange; empty ranges are skipped. The list is emptied even when nothing
// was flushed.
void MetalBackingStore::flushModRegions()
{
    if (fBackingStore && fBackingStore->isManaged()) {
        MTL::Buffer* shared = fBackingStore->getSharedBuffer();
        const unsigned long long length = fBackingStore->getAllocationSize();
        for (const MTL::Region& region : fModRegions) {
            const CGRect rect{
                {static_cast<double>(region.origin.x), static_cast<double>(region.origin.y)},
                {static_cast<double>(region.size.width), static_cast<double>(region.size.height)}};
            const auto [begin, end] = fBackingStore->get_byte_range(rect);
            // The end is exclusive: the last pixel of the allocation is flushed too.
            const unsigned long long first = std::min(begin, length);
            const unsigned long long last = std::min(end, length);
            if (last > first) {
                shared->didModifyRange(NSMakeRange(first, last - first));
            }
        }
    }
    fModRegions.clear();
}

std::shared_ptr<BackingStore> MetalBackingStore::getBackingStoreForCpuRenderPass()
{
    return openPass(PassKind::cpu, false);
}

std::shared_ptr<BackingStore> MetalBackingStore::getBackingStoreForGpuRenderPass()
{
    return openPass(PassKind::gpu, false);
}

std::shared_ptr<BackingStore> MetalBackingStore::tryGetBackingStoreForCpuRenderPass()
{
    return openPass(PassKind::cpu, true);
}

std::shared_ptr<BackingStore> MetalBackingStore::tryGetBackingStoreForGpuRenderPass()
{
    return openPass(PassKind::gpu, true);
}

std::shared_ptr<BackingStore> MetalBackingStore::getBackingStoreImmediately() const
{
    std::lock_guard held(*fBackingStoreLock);
    return fBackingStore;
}

std::shared_ptr<Pellix::CpuRenderTransaction> MetalBackingStore::newCpuRenderTransaction()
{
    return std::make_shared<Pellix::CpuRenderTransaction>(this);
}

std::shared_ptr<Pellix::GpuRenderTransaction> MetalBackingStore::newGpuRenderTransaction()
{
    return std::make_shared<Pellix::GpuRenderTransaction>(this);
}

// The caller must hold the lock; wait gives it up while asleep and retakes it, and the loop
// re-checks the count after every broadcast or spurious wake.
void MetalBackingStore::waitWhileOpenLocked(NS::Condition* lock, const std::atomic<int32_t>& count)
{
    while (count != 0) {
        lock->wait();
    }
}

void MetalBackingStore::waitForGpuRenderToFinish()
{
    std::lock_guard held(*fBackingStoreLock);
    waitWhileOpenLocked(fBackingStoreLock, fGpuRenderUseCount);
}

void MetalBackingStore::waitForCpuRenderToFinish()
{
    std::lock_guard held(*fBackingStoreLock);
    waitWhileOpenLocked(fBackingStoreLock, fCpuRenderUseCount);
}

void MetalBackingStore::waitForGpuRenderToFinishLocked(NS::Condition* lock)
{
    waitWhileOpenLocked(lock, fGpuRenderUseCount);
}

void MetalBackingStore::waitForCpuRenderToFinishLocked(NS::Condition* lock)
{
    waitWhileOpenLocked(lock, fCpuRenderUseCount);
}

void MetalBackingStore::waitForAllBackingStoreOpsToFinish()
{
    std::lock_guard held(*fBackingStoreLock);
    while (fGpuRenderUseCount != 0 || fCpuRenderUseCount != 0) {
        fBackingStoreLock->wait();
    }
}

// The mutex is taken before the handler is added and the handler must take it to set done, so its
// notification cannot come before the wait begins; the captured locals last, as the function
// returns only after done is set.
void MetalBackingStore::submitBufferSynchronously(MTL::CommandBuffer* commandBuffer)
{
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    std::unique_lock held(mutex);
    commandBuffer->addCompletedHandler([&](MTL::CommandBuffer*) {
        std::lock_guard finishing(mutex);
        done = true;
        completed.notify_all();
    });
    commandBuffer->commit();
    completed.wait(held, [&] { return done; });
}

CGContextRef MetalBackingStore::getGraphicsContext() const
{
    std::lock_guard held(*fBackingStoreLock);
    // No context while the size is invalid, even when a store exists.
    return fValidSize && fBackingStore ? fBackingStore->getContext() : nullptr;
}

bool MetalBackingStore::sizeIsValid() const
{
    std::lock_guard held(*fBackingStoreLock);
    return fValidSize;
}

bool MetalBackingStore::haveBacking() const
{
    return getBackingStoreImmediately() != nullptr;
}

bool MetalBackingStore::backingIsClear() const
{
    return true;
}

MetalBackingStore::ViewportSize MetalBackingStore::getViewportSize() const
{
    std::lock_guard held(*fBackingStoreLock);
    return fViewportSize;
}

double MetalBackingStore::getBackingScaleFactor() const
{
    std::lock_guard held(*fBackingStoreLock);
    return fViewportScaleFactor;
}

MTL::Device* MetalBackingStore::getMetalDevice() const
{
    return fDevice.get();
}

MTL::CommandQueue* MetalBackingStore::getCommandQueue() const
{
    return fCommandQueue;
}

MTL::CommandBuffer* MetalBackingStore::getCommandBuffer() const
{
    // Retained for the caller, who must release it; null without a command queue.
    MTL::CommandBuffer* commandBuffer = fCommandQueue ? fCommandQueue->commandBuffer() : nullptr;
    if (commandBuffer) {
        commandBuffer->retain();
    }
    return commandBuffer;
}

std::optional<Pellix::MetalUtils::TextureSize> MetalBackingStore::maximumTextureSize() const
{
    return Pellix::MetalUtils::getMaxTextureSize(fDevice.get());
}

bool MetalBackingStore::preserveContentsOnResize() const
{
    std::lock_guard held(*fBackingStoreLock);
    return _preserveContentsOnResize;
}

void MetalBackingStore::setPreserveContentsOnResize(bool preserve)
{
    std::lock_guard held(*fBackingStoreLock);
    _preserveContentsOnResize = preserve;
}

void MetalBackingStore::addCPUModRegion(MTL::Region region)
{
    // Kept only for managed storage, the one kind flushModRegions reports, and flushed when the
    // last CPU pass closes.
    if (fBackingStore && fBackingStore->isManaged()) {
        fModRegions.push_back(region);
    }
}

void MetalBackingStore::endCpuRenderTransaction()
{
    releasePass(PassKind::cpu);
}

void MetalBackingStore::endGpuRenderTransaction()
{
    releasePass(PassKind::gpu);
}

NS::Condition* MetalBackingStore::getBackingStoreLock() const
{
    return fBackingStoreLock;
}
