#pragma once

// The GPU device: a software device, configured by the process (MetalTesting sets the
// configuration in tests). It executes its command buffers on its own threads.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>
#include <Metal/MTLPixelFormat.h>
#include <Metal/MTLResource.h>

#include <functional>

namespace NS {
class Bundle;
}

namespace MTL {

class Buffer;
class CommandQueue;
class DepthStencilDescriptor;
class DepthStencilState;
class Device;
class Library;
class RenderPipelineDescriptor;
class RenderPipelineState;
class Texture;
class TextureDescriptor;

enum GPUFamily : long
{
    GPUFamilyApple1 = 1001,
    GPUFamilyApple2 = 1002,
    GPUFamilyApple3 = 1003,
    GPUFamilyApple4 = 1004,
    GPUFamilyApple5 = 1005,
    GPUFamilyApple6 = 1006,
    GPUFamilyApple7 = 1007,
    GPUFamilyMac1 = 2001,
    GPUFamilyMac2 = 2002,
    GPUFamilyMacCatalyst1 = 4001,
    GPUFamilyMacCatalyst2 = 4002,
};

} // namespace MTL

// The system's device, retained for the caller; NULL where the system has none.
MTL::Device* MTLCreateSystemDefaultDevice();

namespace MTL {

class Device : public NS::Object
{
public:
    using Deallocator = std::function<void(void* pointer, unsigned long length)>;

    // Owned by the device.
    virtual NS::String name() const = 0;
    // In bytes: the alignment of the offset and the rows of a texture that shares its memory with
    // a buffer.
    virtual unsigned long minimumLinearTextureAlignmentForPixelFormat(PixelFormat format) const = 0;
    virtual bool supportsFamily(GPUFamily family) const = 0;
    virtual bool hasUnifiedMemory() const = 0;

    // Each `new…` result is owned by the caller, or nil.
    virtual CommandQueue* newCommandQueue() = 0;
    // Zero-filled.
    virtual Buffer* newBufferWithLength(unsigned long length, ResourceOptions options) = 0;
    virtual Buffer* newBufferWithBytes(const void* bytes, unsigned long length, ResourceOptions options) = 0;
    // Over the caller's memory (its CPU copy), which must be page-aligned and a whole number of
    // pages long (nil otherwise); private storage is refused. The deallocator runs when the buffer
    // dies.
    virtual Buffer* newBufferWithBytesNoCopy(void* pointer, unsigned long length, ResourceOptions options,
                                             Deallocator deallocator) = 0;
    // Nil for a zero side, a side past the device's maximum (16384 with any of the families 1003 to
    // 1007, 2001, 2002, 4001, 4002, else 8192), or an invalid format.
    virtual Texture* newTextureWithDescriptor(const TextureDescriptor* descriptor) = 0;
    // The library the bundle registered for its identifier; nil, with `error` (when given) set to a
    // new error the caller releases, when there is none.
    virtual Library* newDefaultLibraryWithBundle(NS::Bundle* bundle, NS::Error* error) = 0;
    // Nil with `error` set for a descriptor without a vertex function or whose functions are of the
    // wrong kind, or when creation fails.
    virtual RenderPipelineState*
    newRenderPipelineStateWithDescriptor(const RenderPipelineDescriptor* descriptor, NS::Error* error) = 0;
    virtual DepthStencilState*
    newDepthStencilStateWithDescriptor(const DepthStencilDescriptor* descriptor) = 0;
};

} // namespace MTL
