/*
 * Declares SoftwareDevice, an MTL::Device whose answers come from a DeviceConfiguration it owns,
 * together with newError, the helper for building errors. The library, pipeline and depth-stencil
 * creation methods are part of the same class. The destructor is protected, so code outside the
 * class hierarchy cannot delete a device directly.
 */
#pragma once

#include <Metal/MTLDevice.h>
#include <Metal/platform/DeviceConfiguration.h>

namespace MetalPlatform {

class SoftwareDevice final : public MTL::Device
{
public:
    explicit SoftwareDevice(DeviceConfiguration configuration);

    // Returns the stored string without adding a reference; it stays valid while the device lives.
    NS::String name() const override { return fName; }
    unsigned long minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormat format) const override;
    bool supportsFamily(MTL::GPUFamily family) const override;
    bool hasUnifiedMemory() const override { return fConfiguration.unifiedMemory; }
    MTL::CommandQueue* newCommandQueue() override;
    MTL::Buffer* newBufferWithLength(unsigned long length, MTL::ResourceOptions options) override;
    MTL::Buffer* newBufferWithBytes(const void* bytes, unsigned long length,
                                    MTL::ResourceOptions options) override;
    MTL::Buffer* newBufferWithBytesNoCopy(void* pointer, unsigned long length, MTL::ResourceOptions options,
                                          Deallocator deallocator) override;
    MTL::Texture* newTextureWithDescriptor(const MTL::TextureDescriptor* descriptor) override;
    MTL::Library* newDefaultLibraryWithBundle(NS::Bundle* bundle, NS::Error* error) override;
    MTL::RenderPipelineState*
    newRenderPipelineStateWithDescriptor(const MTL::RenderPipelineDescriptor* descriptor,
                                         NS::Error* error) override;
    MTL::DepthStencilState*
    newDepthStencilStateWithDescriptor(const MTL::DepthStencilDescriptor* descriptor) override;

    // The storage mode the device gives a request: managed becomes shared without managed storage.
    MTL::StorageMode effectiveStorageMode(MTL::StorageMode requested) const;
    // 16384 when any large-texture family is supported, otherwise 8192.
    unsigned long maximumTextureSide() const;

protected:
    // Protected: outside code cannot delete a device directly.
    ~SoftwareDevice() override;

private:
    // Must stay declared before fName: the constructor builds fName from this member.
    DeviceConfiguration fConfiguration;
    // An owned reference, created in the constructor and released in the destructor.
    NS::String fName;
};

// An error in the domain "MTLLibraryErrorDomain" or the like, owned by the caller.
NS::Error newError(const char* domain, long code, const std::string& description);

} // namespace MetalPlatform
