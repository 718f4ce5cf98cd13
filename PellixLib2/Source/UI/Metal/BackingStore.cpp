/*
 * Builds a BackingStore: the base lays out the pixel memory, then a bitmap context and a no-copy
 * Metal buffer with its texture are made over that memory, and a private buffer with its texture
 * beside it. The destructor releases them so that the wrapping buffer is gone before the base
 * frees the memory. setPointTransform rebuilds a context's CTM from this store's pixel height and
 * scale.
 */
#include "UI/Metal/BackingStore.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLDevice.h>
#include <Metal/MTLTexture.h>

namespace {

// A BGRA texture over the whole buffer, rows the store's pitch apart, for sampling and blits.
MTL::Texture* textureOver(MTL::Buffer* buffer, const ScrollableBuffer& pixels)
{
    if (!buffer) {
        return nullptr;
    }
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::alloc()->init();
    descriptor->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
    descriptor->setWidth(static_cast<unsigned long>(pixels.getPixelWidth()));
    descriptor->setHeight(static_cast<unsigned long>(pixels.getPixelHeight()));
    descriptor->setResourceOptions(buffer->resourceOptions());
    descriptor->setUsage(MTL::TextureUsageShaderRead);
    // Offset 0 and the store's bytes per row make the texture's rows coincide with the bitmap
    // context's rows.
    MTL::Texture* texture = buffer->newTextureWithDescriptor(descriptor, 0, pixels.getBytesPerRow());
    descriptor->release();
    return texture;
}

} // namespace

BackingStore::BackingStore(MTL::Device* device, CGSize sizeInPoints, double scale, CGColorSpaceRef colorSpace)
    : ScrollableBuffer(sizeInPoints, scale,
                       device->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm))
{
    fContext = CGBitmapContextCreateWithData(
        fPixels, static_cast<size_t>(fPixelWidth), static_cast<size_t>(fPixelHeight), 8, fBytesPerRow,
        colorSpace, kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst, nullptr, nullptr);
    if (fContext) {
        // Scaling by `scale` lets callers draw in points: at scale 2 a 10-point line covers 20
        // pixels.
        CGContextScaleCTM(fContext, scale, scale);
    }
    // The deallocator does nothing because the base class owns and frees the memory.
    fSharedBuffer.reset(device->newBufferWithBytesNoCopy(
        fPixels, fAllocationSize, MTL::ResourceStorageModeManaged, [](void*, unsigned long) {}));
    fSharedTexture.reset(textureOver(fSharedBuffer.get(), *this));
    fPrivateBuffer.reset(device->newBufferWithLength(fAllocationSize, MTL::ResourceStorageModePrivate));
    fPrivateTexture.reset(textureOver(fPrivateBuffer.get(), *this));
}

BackingStore::~BackingStore()
{
    CGContextRelease(fContext);
    // The Metal objects go before the base returns the memory the shared buffer wraps.
    fPrivateTexture.reset();
    fPrivateBuffer.reset();
    fSharedTexture.reset();
    fSharedBuffer.reset();
}

bool BackingStore::isManaged() const
{
    return fSharedBuffer && fSharedBuffer->storageMode() == MTL::StorageModeManaged;
}

void BackingStore::setPointTransform(CGContextRef context, bool flipped) const
{
    // Concatenating the inverse of the current CTM resets it to the identity, so the result does
    // not depend on what the context held before.
    CGContextConcatCTM(context, CGAffineTransformInvert(CGContextGetCTM(context)));
    if (flipped) {
        CGContextTranslateCTM(context, 0.0, fPixelHeight);
        CGContextScaleCTM(context, 1.0, -1.0);
    }
    // Example, flipped, scale 2, pixel height 200: the point (10, 30) lands on pixel (20, 140).
    CGContextScaleCTM(context, fScale, fScale);
}
