// The backing store as a thin double until the GPU compositor builds it: each updateBacking call is
// recorded, and the first pass after one makes a store of that size on the real device (shared
// storage, so the texture shows what the CPU drew without a flush). CPU and GPU passes exclude each
// other and each ends once. A store object without a device never makes a store.

#include "MetalBackingStoreDouble.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLDevice.h>
#include <Metal/MTLTexture.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A pass of one kind waits while any pass of the other kind is open; passes of the same kind may
// be open together.
enum class PassKind
{
    cpu,
    gpu
};

PassKind other(PassKind kind)
{
    return kind == PassKind::cpu ? PassKind::gpu : PassKind::cpu;
}

} // namespace

// The ScrollableBuffer base allocates fPixels, with rows padded to the device's linear alignment
// for BGRA8. The bitmap context, the shared buffer and the texture all cover those same bytes with
// fBytesPerRow, so the texture shows what the CPU drew.
BackingStore::BackingStore(MTL::Device* device, CGSize sizeInPoints, double scale, CGColorSpaceRef colorSpace)
    : ScrollableBuffer(sizeInPoints, scale,
                       device->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm))
{
    const auto width = static_cast<size_t>(fPixelWidth);
    const auto height = static_cast<size_t>(fPixelHeight);
    // Little-endian 32-bit pixels with premultiplied alpha first lie in memory as B, G, R, A,
    // which matches PixelFormatBGRA8Unorm.
    fContext = CGBitmapContextCreateWithData(fPixels, width, height, 8, fBytesPerRow, colorSpace,
                                             kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst,
                                             nullptr, nullptr);
    if (fContext) {
        // Drawing is in points: at scale 2, a 10-point line covers 20 pixels. A context that could
        // not be made stays null, and the store still goes on to make its buffer.
        CGContextScaleCTM(fContext, scale, scale);
    }
    // The buffer wraps the pixels without copying. Its deallocator does nothing, because the
    // memory belongs to the ScrollableBuffer base. If no buffer results, the store keeps its
    // context but has no texture.
    fSharedBuffer.reset(device->newBufferWithBytesNoCopy(
        fPixels, fAllocationSize, MTL::ResourceStorageModeShared, [](void*, unsigned long) {}));
    if (!fSharedBuffer) {
        return;
    }
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::alloc()->init();
    descriptor->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
    descriptor->setWidth(width);
    descriptor->setHeight(height);
    // The texture takes the buffer's resource options, so it shares the buffer's storage mode.
    descriptor->setResourceOptions(fSharedBuffer->resourceOptions());
    descriptor->setUsage(MTL::TextureUsageShaderRead);
    fSharedTexture.reset(fSharedBuffer->newTextureWithDescriptor(descriptor, 0, fBytesPerRow));
    descriptor->release();
}

BackingStore::~BackingStore()
{
    // The texture views the buffer, so it is released first; both go before the context. The
    // pixels themselves outlive this body because the base is destroyed after it.
    fSharedTexture.reset();
    fSharedBuffer.reset();
    CGContextRelease(fContext);
}

struct MetalBackingStore::Impl
{
    // colorSpace is held retained, either by initWithDevice or by updateBacking.
    ~Impl() { CGColorSpaceRelease(colorSpace); }

    std::shared_ptr<BackingStore> beginPass(PassKind kind);
    void endPass(PassKind kind);
    int& openPasses(PassKind kind) { return kind == PassKind::cpu ? cpuPasses : gpuPasses; }

    Cocoa::scoped_objc<MTL::Device> device;
    CGColorSpaceRef colorSpace = nullptr;
    double scale = 1.0;
    ViewportSize viewportSize;
    bool validSize = false;
    bool preserveContentsOnResize = false;
    bool needsNewStore = false;

    // Guards the pass counts, store, recorded calls and regions, and everything updateBacking
    // sets. passEnded is signalled whenever a pass ends.
    mutable std::mutex lock;
    std::condition_variable passEnded;
    int cpuPasses = 0;
    int gpuPasses = 0;
    std::shared_ptr<BackingStore> store;
    std::vector<BackingStoreDoubles::UpdateBackingCall> updateBackingCalls;
    std::vector<Pellix::Region> modRegions;
};

// Waits until no pass of the other kind is open, then rebuilds the store if updateBacking ran
// since the last pass. needsNewStore is cleared even when no store can be made (no device or a
// zero size), so the old store stays until the next updateBacking. The store is returned shared,
// so a pass keeps its store even if a later pass replaces it. Before any store is made, it returns
// null.
std::shared_ptr<BackingStore> MetalBackingStore::Impl::beginPass(PassKind kind)
{
    std::unique_lock held(lock);
    passEnded.wait(held, [&] { return openPasses(other(kind)) == 0; });
    if (needsNewStore && device && validSize) {
        // A scale of 0 counts as 1 to avoid dividing by zero. viewportSize is in pixels: 200 by
        // 100 at scale 2 gives a 100 by 50-point store, which is 200 by 100 pixels again.
        const double storeScale = scale == 0.0 ? 1.0 : scale;
        const CGSize points{viewportSize.width / storeScale, viewportSize.height / storeScale};
        store = std::make_shared<BackingStore>(device.get(), points, storeScale, colorSpace);
    }
    needsNewStore = false;
    // Counted only once nothing can throw any more.
    ++openPasses(kind);
    return store;
}

void MetalBackingStore::Impl::endPass(PassKind kind)
{
    {
        std::lock_guard held(lock);
        --openPasses(kind);
    }
    // Notified after the lock is dropped. notify_all wakes every waiting pass of the other kind,
    // and those passes may then run together.
    passEnded.notify_all();
}

MetalBackingStore::MetalBackingStore() : fImpl(std::make_unique<Impl>()) {}

MetalBackingStore::~MetalBackingStore() = default;

MetalBackingStore* MetalBackingStore::alloc()
{
    return new MetalBackingStore();
}

// The scale and the final flag are ignored. The device is retained, and the store itself is only
// built by the first pass after updateBacking.
MetalBackingStore* MetalBackingStore::initWithDevice(MTL::Device* device, double, CGColorSpaceRef colorSpace,
                                                     bool)
{
    fImpl->device.reset(device, Cocoa::Retain{});
    fImpl->colorSpace = colorSpace ? CGColorSpaceRetain(colorSpace) : nullptr;
    return this;
}

void MetalBackingStore::setPreserveContentsOnResize(bool preserve)
{
    std::lock_guard held(fImpl->lock);
    fImpl->preserveContentsOnResize = preserve;
}

// The store is not rebuilt here. Until the next pass begins, getBackingStoreImmediately still
// returns the old store. Sizes are truncated to whole pixels, e.g. 100.7 becomes 100. A zero width
// or height marks the size invalid, and the next pass then keeps the old store.
void MetalBackingStore::updateBacking(CGSize size, double backingScaleFactor, CGColorSpaceRef colorSpace,
                                      bool isFlipped)
{
    std::lock_guard held(fImpl->lock);
    fImpl->updateBackingCalls.push_back({size, backingScaleFactor, colorSpace, isFlipped});
    fImpl->viewportSize = {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
    fImpl->scale = backingScaleFactor;
    // The color space is swapped only when it differs, so the old one is released and the new one
    // retained exactly once.
    if (colorSpace != fImpl->colorSpace) {
        CGColorSpaceRelease(fImpl->colorSpace);
        fImpl->colorSpace = colorSpace ? CGColorSpaceRetain(colorSpace) : nullptr;
    }
    fImpl->validSize = fImpl->viewportSize.width != 0 && fImpl->viewportSize.height != 0;
    fImpl->needsNewStore = true;
}

bool MetalBackingStore::sizeIsValid() const
{
    std::lock_guard held(fImpl->lock);
    return fImpl->validSize;
}

MetalBackingStore::ViewportSize MetalBackingStore::getViewportSize() const
{
    std::lock_guard held(fImpl->lock);
    return fImpl->viewportSize;
}

// Returns the current store without waiting for passes and without building a pending one.
std::shared_ptr<BackingStore> MetalBackingStore::getBackingStoreImmediately() const
{
    std::lock_guard held(fImpl->lock);
    return fImpl->store;
}

std::shared_ptr<Pellix::CpuRenderTransaction> MetalBackingStore::newCpuRenderTransaction()
{
    // Each transaction begins its pass in its constructor, so making one may block until every
    // pass of the other kind has ended.
    return std::make_shared<Pellix::CpuRenderTransaction>(this);
}

std::shared_ptr<Pellix::GpuRenderTransaction> MetalBackingStore::newGpuRenderTransaction()
{
    return std::make_shared<Pellix::GpuRenderTransaction>(this);
}

namespace Pellix {

// Used by both CPU and GPU transactions. It retains the store object so that its Impl outlives the
// transaction. The pass begins in the constructor and ends once, through setComplete or the
// destructor.
struct RenderTransactionImpl
{
    RenderTransactionImpl(MetalBackingStore* owner, PassKind passKind)
        : kind(passKind), storeObject(owner, Cocoa::Retain{})
    {
        // A null owner gives a transaction with no store and no open pass.
        if (owner) {
            store = owner->impl().beginPass(kind);
        }
    }
    ~RenderTransactionImpl() { end(); }
    RenderTransactionImpl(const RenderTransactionImpl&) = delete;
    RenderTransactionImpl& operator=(const RenderTransactionImpl&) = delete;

    void end()
    {
        bool expected = false;
        // Only the first caller of end sees false, so setComplete followed by destruction lowers
        // the pass count once.
        if (complete.compare_exchange_strong(expected, true) && storeObject) {
            storeObject->impl().endPass(kind);
        }
    }

    // The texture is returned retained, and the caller releases it. It is null when there is no
    // store or the store could not make a texture.
    MTL::Texture* texture() const
    {
        MTL::Texture* texture = store ? store->getSharedTexture() : nullptr;
        if (texture) {
            texture->retain();
        }
        return texture;
    }

    const PassKind kind;
    // Held for the transaction's life, so a store replaced by a later updateBacking stays usable
    // until this transaction is gone.
    std::shared_ptr<BackingStore> store;
    Cocoa::scoped_objc<MetalBackingStore> storeObject;
    std::atomic<bool> complete{false};
};

CpuRenderTransaction::CpuRenderTransaction(MetalBackingStore* store)
    : fImpl(std::make_unique<Impl>(store, PassKind::cpu))
{}

CpuRenderTransaction::~CpuRenderTransaction() = default;

MTL::Texture* CpuRenderTransaction::getTexture() const
{
    return fImpl->texture();
}

std::shared_ptr<BackingStore> CpuRenderTransaction::getBackingStore() const
{
    return fImpl->store;
}

void CpuRenderTransaction::setComplete()
{
    fImpl->end();
}

void CpuRenderTransaction::addModRegion(const Region& region)
{
    // Regions are kept even after setComplete; without a store object they are dropped.
    if (fImpl->storeObject) {
        MetalBackingStore::Impl& owner = fImpl->storeObject->impl();
        std::lock_guard held(owner.lock);
        owner.modRegions.push_back(region);
    }
}

GpuRenderTransaction::GpuRenderTransaction(MetalBackingStore* store)
    : fImpl(std::make_unique<Impl>(store, PassKind::gpu))
{}

GpuRenderTransaction::~GpuRenderTransaction() = default;

MTL::Texture* GpuRenderTransaction::getTexture() const
{
    return fImpl->texture();
}

std::shared_ptr<BackingStore> GpuRenderTransaction::getBackingStore() const
{
    return fImpl->store;
}

void GpuRenderTransaction::setComplete()
{
    fImpl->end();
}

} // namespace Pellix

namespace BackingStoreDoubles {

std::vector<UpdateBackingCall> updateBackingCalls(MetalBackingStore* store)
{
    // Each reader takes the same lock as the passes and returns a copy, so the test sees one
    // consistent moment.
    std::lock_guard held(store->impl().lock);
    return store->impl().updateBackingCalls;
}

bool preservesContentsOnResize(MetalBackingStore* store)
{
    std::lock_guard held(store->impl().lock);
    return store->impl().preserveContentsOnResize;
}

OpenPasses openPasses(MetalBackingStore* store)
{
    std::lock_guard held(store->impl().lock);
    return {store->impl().cpuPasses, store->impl().gpuPasses};
}

std::vector<Pellix::Region> modRegions(MetalBackingStore* store)
{
    std::lock_guard held(store->impl().lock);
    return store->impl().modRegions;
}

} // namespace BackingStoreDoubles
