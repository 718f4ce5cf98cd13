/*
 * Creates textures whose planes live in Storage objects, either owned by the texture or shared
 * with a buffer, and gives each texture a process-wide handle. The handle registry is one
 * mutex-guarded set. Construction adds a handle, destruction removes it, and handleAlive reports
 * whether a handle is still present, so a stale handle can be told apart from a live one. getBytes
 * reads rows from the CPU copy, so for managed storage synchronize must run first for GPU writes
 * to show.
 */
#include "Texture.h"

#include "Device.h"
#include "Validation.h"

#include <Metal/platform/Presentation.h>

#include <cstring>
#include <mutex>
#include <set>

namespace MetalPlatform {
namespace {

struct HandleRegistry
{
    std::mutex mutex;
    // Starts at 1 and only grows, so 0 is never a handle and no handle is given out twice.
    uint64_t next = 1;
    std::set<uint64_t> alive;
};

HandleRegistry& registry()
{
    // Allocated once and never freed, so textures destroyed late in process exit still find the
    // registry.
    static HandleRegistry* const shared = new HandleRegistry;
    return *shared;
}

uint64_t newHandle()
{
    HandleRegistry& handles = registry();
    std::lock_guard lock(handles.mutex);
    const uint64_t handle = handles.next++;
    handles.alive.insert(handle);
    return handle;
}

PlaneMemory ownPlane(size_t bytesPerRow, size_t height, MTL::StorageMode mode)
{
    // Each plane owns a storage of bytesPerRow times height bytes, starting at offset 0.
    return PlaneMemory{std::make_shared<Storage>(bytesPerRow * height, mode), 0, bytesPerRow};
}

} // namespace

SoftwareTexture* SoftwareTexture::make(SoftwareDevice* device, const MTL::TextureDescriptor& descriptor,
                                       MTL::StorageMode mode)
{
    const size_t width = descriptor.width();
    const size_t height = descriptor.height();
    // Four bytes per pixel: a 16×8 texture gets a 64-byte row and a 512-byte main plane.
    PlaneMemory main = ownPlane(width * 4, height, mode);
    PlaneMemory stencil;
    if (descriptor.pixelFormat() == MTL::PixelFormatDepth32Float_Stencil8) {
        // One byte per pixel, so the 16×8 example adds a 128-byte stencil plane; other formats
        // leave the stencil storage null.
        stencil = ownPlane(width, height, mode);
    }
    return new SoftwareTexture(device, descriptor, mode, std::move(main), std::move(stencil));
}

SoftwareTexture* SoftwareTexture::makeLinear(SoftwareDevice* device, const MTL::TextureDescriptor& descriptor,
                                             std::shared_ptr<Storage> storage, size_t offset,
                                             size_t bytesPerRow)
{
    // The texture takes the storage's mode and shares the storage with the buffer, which stays
    // allocated while either holds it; there is no stencil plane.
    const MTL::StorageMode mode = storage->mode();
    return new SoftwareTexture(device, descriptor, mode, PlaneMemory{std::move(storage), offset, bytesPerRow},
                               {});
}

SoftwareTexture::SoftwareTexture(SoftwareDevice* device, const MTL::TextureDescriptor& descriptor,
                                 MTL::StorageMode mode, PlaneMemory main, PlaneMemory stencil)
    : fDevice(device), fWidth(descriptor.width()), fHeight(descriptor.height()),
      fFormat(descriptor.pixelFormat()), fUsage(descriptor.usage()), fMode(mode), fMain(std::move(main)),
      fStencil(std::move(stencil)), fHandle(newHandle())
{}

SoftwareTexture::~SoftwareTexture()
{
    HandleRegistry& handles = registry();
    std::lock_guard lock(handles.mutex);
    // From here on handleAlive answers false for this handle.
    handles.alive.erase(fHandle);
}

bool SoftwareTexture::handleAlive(uint64_t handle)
{
    HandleRegistry& handles = registry();
    std::lock_guard lock(handles.mutex);
    return handles.alive.contains(handle);
}

MTL::ResourceOptions SoftwareTexture::resourceOptions() const
{
    // Places the storage mode in the storage-mode bits of the resource options.
    return static_cast<MTL::ResourceOptions>(fMode << MTL::ResourceStorageModeShift);
}

MTL::Device* SoftwareTexture::device() const
{
    return fDevice.get();
}

void SoftwareTexture::getBytes(void* bytes, unsigned long bytesPerRow, MTL::Region region,
                               unsigned long) const
{
    // Private storage has no CPU copy to read, and only BGRA8Unorm's four bytes per pixel are
    // handled.
    if (fMode == MTL::StorageModePrivate || fFormat != MTL::PixelFormatBGRA8Unorm) {
        reportViolation(Rule::storageMode, "getBytes needs a shared or managed BGRA8Unorm texture");
        return;
    }
    // The region must lie inside the texture, and each destination row must hold the region's
    // width times four bytes.
    if (region.origin.x + region.size.width > fWidth || region.origin.y + region.size.height > fHeight ||
        bytesPerRow < region.size.width * 4) {
        reportViolation(Rule::blitBounds, "getBytes region outside the texture");
        return;
    }
    // Copies row by row because the destination stride can differ from the plane's; the mipmap
    // level argument is not used.
    for (size_t row = 0; row < region.size.height; ++row) {
        std::memcpy(static_cast<uint8_t*>(bytes) + row * bytesPerRow,
                    fMain.cpuRow(region.origin.y + row) + region.origin.x * 4, region.size.width * 4);
    }
}

TextureView SoftwareTexture::view() const
{
    // Starts at GPU row 0 and keeps the plane's own stride.
    return TextureView{fMain.gpuRow(0), static_cast<uint32_t>(fWidth), static_cast<uint32_t>(fHeight),
                       fMain.bytesPerRow};
}

void SoftwareTexture::synchronize() const
{
    // Copies whole planes; for shared and private storage these calls do nothing.
    fMain.storage->copyToCPU();
    if (fStencil.storage) {
        fStencil.storage->copyToCPU();
    }
}

void setFramebufferOnly(MTL::Texture* texture, bool framebufferOnly)
{
    // Casts without checking, so the texture must be a SoftwareTexture.
    static_cast<SoftwareTexture*>(texture)->setFramebufferOnly(framebufferOnly);
}

} // namespace MetalPlatform
