/*
 * Builds texture descriptors. alloc and init yield a plain new descriptor, and the 2D factory
 * fills in the format, width and height and then autoreleases the result. The resource-options
 * pair carries only the storage mode, shifted by ResourceStorageModeShift.
 */
#include <Metal/MTLTexture.h>

namespace MTL {

TextureDescriptor* TextureDescriptor::alloc()
{
    return new TextureDescriptor;
}

TextureDescriptor* TextureDescriptor::init()
{
    return this;
}

TextureDescriptor* TextureDescriptor::texture2DDescriptorWithPixelFormat(PixelFormat format,
                                                                         unsigned long width,
                                                                         unsigned long height, bool)
{
    TextureDescriptor* descriptor = alloc()->init();
    descriptor->setPixelFormat(format);
    descriptor->setWidth(width);
    descriptor->setHeight(height);
    descriptor->autorelease();
    return descriptor;
}

ResourceOptions TextureDescriptor::resourceOptions() const
{
    return static_cast<ResourceOptions>(fStorageMode << ResourceStorageModeShift);
}

void TextureDescriptor::setResourceOptions(ResourceOptions options)
{
    // Keeps just the four bits above the shift as the storage mode, and every other option bit is
    // dropped. So resourceOptions() gives back only the storage mode.
    fStorageMode = static_cast<StorageMode>((options >> ResourceStorageModeShift) & 0xF);
}

} // namespace MTL
