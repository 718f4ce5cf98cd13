#pragma once

#include "Label.h"
#include "Retained.h"
#include "Storage.h"

#include <Metal/MTLTexture.h>
#include <Metal/platform/Shading.h>

#include <atomic>
#include <memory>

namespace MetalPlatform {

class SoftwareDevice;

// Rows of one plane of a texture inside a storage.
struct PlaneMemory
{
    std::shared_ptr<Storage> storage;
    size_t offset = 0;
    size_t bytesPerRow = 0;

    uint8_t* gpuRow(size_t row) const { return storage->gpu() + offset + row * bytesPerRow; }
    uint8_t* cpuRow(size_t row) const { return storage->cpu() + offset + row * bytesPerRow; }
};

class SoftwareTexture final : public MTL::Texture
{
public:
    static SoftwareTexture* make(SoftwareDevice* device, const MTL::TextureDescriptor& descriptor,
                                 MTL::StorageMode mode);
    // Over a buffer's storage.
    static SoftwareTexture* makeLinear(SoftwareDevice* device, const MTL::TextureDescriptor& descriptor,
                                       std::shared_ptr<Storage> storage, size_t offset, size_t bytesPerRow);

    MTL::StorageMode storageMode() const override { return fMode; }
    MTL::ResourceOptions resourceOptions() const override;
    MTL::Device* device() const override;
    NS::String label() const override { return fLabel.get(); }
    void setLabel(NS::String label) override { fLabel.set(label); }
    unsigned long width() const override { return fWidth; }
    unsigned long height() const override { return fHeight; }
    MTL::PixelFormat pixelFormat() const override { return fFormat; }
    MTL::TextureUsage usage() const override { return fUsage; }
    bool framebufferOnly() const override { return fFramebufferOnly.load(); }
    void getBytes(void* bytes, unsigned long bytesPerRow, MTL::Region region,
                  unsigned long mipmapLevel) const override;

    void setFramebufferOnly(bool framebufferOnly) { fFramebufferOnly.store(framebufferOnly); }
    // The handle an argument buffer holds for this texture; never reused in the process.
    uint64_t handle() const { return fHandle; }
    // The colour plane (BGRA8Unorm) or the depth plane (Depth32Float_Stencil8).
    const PlaneMemory& mainPlane() const { return fMain; }
    // Depth32Float_Stencil8 only: the stencil plane (storage null otherwise).
    const PlaneMemory& stencilPlane() const { return fStencil; }
    // The GPU copy as a shader samples it.
    TextureView view() const;
    // Managed storage: the GPU copy into the CPU copy.
    void synchronize() const;

    // Whether a texture with the handle is alive.
    static bool handleAlive(uint64_t handle);

protected:
    ~SoftwareTexture() override;

private:
    SoftwareTexture(SoftwareDevice* device, const MTL::TextureDescriptor& descriptor, MTL::StorageMode mode,
                    PlaneMemory main, PlaneMemory stencil);

    Retained<SoftwareDevice> fDevice;
    unsigned long fWidth;
    unsigned long fHeight;
    MTL::PixelFormat fFormat;
    MTL::TextureUsage fUsage;
    MTL::StorageMode fMode;
    PlaneMemory fMain;
    PlaneMemory fStencil;
    uint64_t fHandle;
    std::atomic<bool> fFramebufferOnly{false};
    Label fLabel;
};

} // namespace MetalPlatform
