#pragma once

// Textures and their descriptors. Only 2D textures with one mipmap level and one slice exist.
//
// A BGRA8Unorm texture keeps rows of width × 4 bytes, row 0 first in memory. A linear texture
// (Buffer::newTextureWithDescriptor) aliases its buffer's bytes at the buffer offset and row pitch
// it was made with. A Depth32Float_Stencil8 texture keeps two planes: 32-bit float depth and 8-bit
// stencil, each row 0 first.

#include <Metal/MTLPixelFormat.h>
#include <Metal/MTLResource.h>
#include <Metal/MTLTypes.h>

namespace MTL {

enum TextureType : unsigned long
{
    TextureType2D = 2,
};

enum TextureUsage : unsigned long
{
    TextureUsageUnknown = 0,
    TextureUsageShaderRead = 1,
    TextureUsageShaderWrite = 2,
    TextureUsageRenderTarget = 4,
};

class TextureDescriptor : public NS::Object
{
public:
    // alloc/init gives Metal's defaults: format invalid, 1 × 1, 2D, one level, shader read, managed
    // storage. The caller owns it.
    static TextureDescriptor* alloc();
    TextureDescriptor* init();
    // A 2D descriptor of the format and size with one level (mipmapped is ignored: the software
    // device makes no mipmaps), shader read, managed storage. Autoreleased.
    static TextureDescriptor* texture2DDescriptorWithPixelFormat(PixelFormat format, unsigned long width,
                                                                 unsigned long height, bool mipmapped);

    PixelFormat pixelFormat() const { return fPixelFormat; }
    void setPixelFormat(PixelFormat format) { fPixelFormat = format; }
    unsigned long width() const { return fWidth; }
    void setWidth(unsigned long width) { fWidth = width; }
    unsigned long height() const { return fHeight; }
    void setHeight(unsigned long height) { fHeight = height; }
    TextureType textureType() const { return fTextureType; }
    void setTextureType(TextureType type) { fTextureType = type; }
    unsigned long mipmapLevelCount() const { return fMipmapLevelCount; }
    void setMipmapLevelCount(unsigned long count) { fMipmapLevelCount = count; }
    TextureUsage usage() const { return fUsage; }
    void setUsage(TextureUsage usage) { fUsage = usage; }
    // The storage mode and the resource options are two views of one setting.
    StorageMode storageMode() const { return fStorageMode; }
    void setStorageMode(StorageMode mode) { fStorageMode = mode; }
    ResourceOptions resourceOptions() const;
    void setResourceOptions(ResourceOptions options);

protected:
    ~TextureDescriptor() override = default;

private:
    TextureDescriptor() = default;

    PixelFormat fPixelFormat = PixelFormatInvalid;
    unsigned long fWidth = 1;
    unsigned long fHeight = 1;
    TextureType fTextureType = TextureType2D;
    unsigned long fMipmapLevelCount = 1;
    TextureUsage fUsage = TextureUsageShaderRead;
    StorageMode fStorageMode = StorageModeManaged;
};

class Texture : public Resource
{
public:
    virtual unsigned long width() const = 0;
    virtual unsigned long height() const = 0;
    virtual PixelFormat pixelFormat() const = 0;
    virtual TextureUsage usage() const = 0;
    // Set on the drawables' textures: such a texture is only a render target.
    virtual bool framebufferOnly() const = 0;
    // Copies a region of a BGRA8Unorm texture's CPU copy into `bytes`, `bytesPerRow` apart. Shared
    // and managed textures only; a region outside the texture copies nothing (both are reported as
    // validation errors).
    virtual void getBytes(void* bytes, unsigned long bytesPerRow, Region region,
                          unsigned long mipmapLevel) const = 0;
};

} // namespace MTL
