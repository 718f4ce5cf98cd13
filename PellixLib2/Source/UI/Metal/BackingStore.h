#pragma once

// The pixels of one surface (a view or a CPU-drawn layer texture), seen by two worlds at once:
// CoreGraphics draws into them through a bitmap context and Metal samples them through a linear
// texture made on the very same bytes, without a copy. The pixels are 32-bit BGRA words with
// premultiplied alpha (bitmap info 0x2002, Metal pixel format 80), rows padded to the device's
// linear-texture alignment, the memory page-aligned.

#include "UI/Metal/ScrollableBuffer.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGGeometry.h>
#include <ScopedObjc.h>

namespace MTL {
class Buffer;
class Device;
class Texture;
} // namespace MTL

// A ScrollableBuffer with a bitmap context, a shared texture over its memory and a private texture
// of the same size (the scratch target of scrolling). Always held by std::shared_ptr: open passes
// keep the store they acquired alive after it has been replaced.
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
    MTL::Buffer* getPrivateBuffer() const { return fPrivateBuffer.get(); }
    MTL::Texture* getPrivateTexture() const { return fPrivateTexture.get(); }

    // Whether the shared buffer keeps a separate GPU copy that CPU writes must be flushed to.
    bool isManaged() const;
    // Sets the context's CTM so that points land on this store's device pixels, the origin at the
    // top left for a flipped surface and at the bottom left otherwise.
    void setPointTransform(CGContextRef context, bool flipped) const;
    // A store kept for a smaller surface takes the surface's scale.
    void setScale(double scale) { fScale = scale; }

private:
    CGContextRef fContext = nullptr;
    // Wraps the pixel memory without copying it; the base frees the memory after both are gone.
    Cocoa::scoped_objc<MTL::Buffer> fSharedBuffer;
    Cocoa::scoped_objc<MTL::Texture> fSharedTexture;
    Cocoa::scoped_objc<MTL::Buffer> fPrivateBuffer;
    Cocoa::scoped_objc<MTL::Texture> fPrivateTexture;
};
