#pragma once

// The pixels of one surface (a view or a CPU-drawn layer texture), seen by two worlds at once:
// CoreGraphics draws into them through a bitmap context and Metal samples them through a linear
// texture made on the very same bytes, without a copy. The pixels are 32-bit BGRA words with
// premultiplied alpha (bitmap info 0x2002, Metal pixel format 80), rows padded to the device's
// linear-texture alignment, the memory page-aligned.
//
// MetalBackingStore owns a surface's current BackingStore and serialises its users: a CPU pass
// (drawing through the bitmap context) and a GPU pass (Metal commands that read the texture) never
// hold the store at the same time. Passes are the RAII render transactions below; a pass ends once,
// at setComplete() or when its transaction goes, whichever comes first.

#include "UI/Metal/ScrollableBuffer.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSObject.h>
#include <ScopedObjc.h>

#include <cstdint>
#include <memory>

namespace MTL {
class Buffer;
class Device;
class Texture;
} // namespace MTL

namespace Pellix {
class CpuRenderTransaction;
class GpuRenderTransaction;
class Region;
} // namespace Pellix

// A ScrollableBuffer with a bitmap context and a shared texture over its memory. Always held by
// std::shared_ptr: open passes keep the store they acquired alive after it has been replaced.
class BackingStore : public ScrollableBuffer
{
public:
    // Rows aligned as the device wants them for linear textures of format 80. The context draws in
    // points (its CTM scaled by `scale`). Throws the int -1 when the memory cannot be obtained.
    BackingStore(MTL::Device* device, CGSize sizeInPoints, double scale, CGColorSpaceRef colorSpace);
    ~BackingStore() override;

    // Owned by the store.
    CGContextRef getContext() const { return fContext; }
    MTL::Buffer* getSharedBuffer() const { return fSharedBuffer.get(); }
    MTL::Texture* getSharedTexture() const { return fSharedTexture.get(); }

private:
    CGContextRef fContext = nullptr;
    // Wraps the pixel memory without copying it; the base frees the memory after both are gone.
    Cocoa::scoped_objc<MTL::Buffer> fSharedBuffer;
    Cocoa::scoped_objc<MTL::Texture> fSharedTexture;
};

class MetalBackingStore : public NS::Object
{
public:
    struct Impl;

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

    // Whether a new store takes over the old one's pixels; off by default.
    void setPreserveContentsOnResize(bool preserve);
    // Records the surface (its size in device pixels) and decides whether the next pass needs a new
    // store; the pass makes it. Main thread only.
    void updateBacking(CGSize size, double backingScaleFactor, CGColorSpaceRef colorSpace, bool isFlipped);
    // The surface has a non-zero width and height.
    bool sizeIsValid() const;
    ViewportSize getViewportSize() const;

    // The current store, without waiting and without opening a pass; empty before the first pass
    // has made one.
    std::shared_ptr<BackingStore> getBackingStoreImmediately() const;

    // Open a pass, waiting until no pass of the other kind is open, and make a pending store.
    std::shared_ptr<Pellix::CpuRenderTransaction> newCpuRenderTransaction();
    std::shared_ptr<Pellix::GpuRenderTransaction> newGpuRenderTransaction();

    Impl& impl() const { return *fImpl; }

protected:
    ~MetalBackingStore() override;

private:
    MetalBackingStore();

    std::unique_ptr<Impl> fImpl;
};

namespace Pellix {

// A pass on one store. A frame keeps its GPU passes in a vector of these that travels with its
// command buffer and is released when the GPU has finished.
class RenderTransaction
{
public:
    RenderTransaction(const RenderTransaction&) = delete;
    RenderTransaction& operator=(const RenderTransaction&) = delete;
    virtual ~RenderTransaction() = default;

protected:
    RenderTransaction() = default;
};

// The state both kinds of pass keep: the store object, the store acquired and whether the pass has
// ended.
struct RenderTransactionImpl;

// Drawing into the store's memory on the CPU.
class CpuRenderTransaction : public RenderTransaction
{
public:
    using Impl = RenderTransactionImpl;

    // Waits until no GPU pass holds the store. A nil store object gives a pass without store.
    explicit CpuRenderTransaction(MetalBackingStore* store);
    // Ends the pass unless setComplete already did.
    ~CpuRenderTransaction() override;

    // The shared texture, retained for the caller; nil without store.
    MTL::Texture* getTexture() const;
    // Empty without store.
    std::shared_ptr<BackingStore> getBackingStore() const;
    // Ends the pass now; nothing when it has ended.
    void setComplete();
    // Records the part of the store (in points) this pass changed.
    void addModRegion(const Region& region);

private:
    std::unique_ptr<Impl> fImpl;
};

// Metal commands that use the store's textures; ended when the GPU has finished with them.
class GpuRenderTransaction : public RenderTransaction
{
public:
    using Impl = RenderTransactionImpl;

    // Waits until no CPU pass holds the store. A nil store object gives a pass without store.
    explicit GpuRenderTransaction(MetalBackingStore* store);
    // Ends the pass unless setComplete already did.
    ~GpuRenderTransaction() override;

    // The shared texture, retained for the caller; nil without store.
    MTL::Texture* getTexture() const;
    // Empty without store.
    std::shared_ptr<BackingStore> getBackingStore() const;
    // Ends the pass now; nothing when it has ended.
    void setComplete();

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
