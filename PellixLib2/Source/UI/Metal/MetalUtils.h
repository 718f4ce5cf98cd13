#pragma once

// The compositor's way to Metal: the process-wide default device, the limits of a device's GPU
// family, and the per-device objects every view shares (the command queue, the framework's shader
// library, the render pipeline states and the depth-stencil states). Each per-device object is made
// on its first demand and kept until the process ends; the caller of a demand function does not own
// the result. These functions are not thread-safe: they are called from the main thread.

#include <Foundation/NSTypes.h>
#include <ScopedObjc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace MTL {
class CommandBuffer;
class CommandQueue;
class DepthStencilState;
class Device;
class Function;
class Library;
class RenderPipelineDescriptor;
class RenderPipelineState;
class Texture;
} // namespace MTL

namespace Pellix::MetalUtils {

// Orders devices by their address as an unsigned number, so a nil device sorts first.
struct CmpMetalDev
{
    bool operator()(const Cocoa::shared_nsprotocol<MTL::Device>& a,
                    const Cocoa::shared_nsprotocol<MTL::Device>& b) const;
};

// Keeps every device's objects from their first demand until the process ends.
class GPUDeviceManager
{
public:
    // A device's objects, nil until demanded; released in the reverse of this order.
    struct Resources
    {
        Cocoa::scoped_nsprotocol<MTL::CommandQueue> commandQueue;
        Cocoa::scoped_nsprotocol<MTL::Library> defaultLibrary;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> viewRenderingPipelineState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> viewRenderingPipelineStateWithStencil;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> stencilEditPipelineState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> blitPipelineState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> blitPipelineStateWithStencil;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> gaussianBlurPipelineState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> gaussianBlurPipelineStateWithStencil;
        Cocoa::scoped_nsprotocol<MTL::DepthStencilState> initialStencilPushState;
        Cocoa::scoped_nsprotocol<MTL::DepthStencilState> stencilPushState;
        Cocoa::scoped_nsprotocol<MTL::DepthStencilState> stencilPopState;
        Cocoa::scoped_nsprotocol<MTL::DepthStencilState> useStencilState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> primitiveRenderingPipelineState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> primitiveRenderingPipelineStateWithStencil;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> alphaBitmapStencilFillPipelineState;
        Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> geometryStencilFillPipelineState;
    };

    // The one manager, made on first use and destroyed at process exit.
    static GPUDeviceManager& Get();

    // The device's record, made empty on its first use; never null. A nil device has one too.
    Resources* getDeviceResources(MTL::Device* device);

private:
    GPUDeviceManager() = default;

    std::map<Cocoa::shared_nsprotocol<MTL::Device>, std::unique_ptr<Resources>, CmpMetalDev> fDevices;
};

// A texture side limit in pixels.
struct TextureSize
{
    uint64_t width = 0;
    uint64_t height = 0;

    bool operator==(const TextureSize&) const = default;
};

bool platformSupportsMetal();

// The system's default device, asked for once per process and kept, nil included: a machine
// without a GPU is never asked again.
MTL::Device* demandMetalDevice();

// The largest texture the device makes; empty for a nil device.
std::optional<TextureSize> getMaxTextureSize(MTL::Device* device);
// How many textures one render pass may bind; 0 for a nil device.
uint64_t getMaxNumTexturesPerRenderPass(MTL::Device* device);

MTL::CommandQueue* demandCommandQueue(MTL::Device* device);
// The shader library of the framework bundle; nil when the bundle or its library is missing, and
// asked for again on the next demand.
MTL::Library* demandDefaultLibrary(MTL::Device* device);

// The multi-texture fragment function of the library's device tier, owned by the caller; nil for a
// nil library.
MTL::Function* GetViewRenderingFragmentFunction(MTL::Library* library);
// The name of the textured stencil-fill fragment function of the device's tier (a constant).
NS::String GetStencilFillFragmentFunctionName(MTL::Device* device);
// The descriptor the stencil-fill pipelines share, owned by the caller; nil without the library.
MTL::RenderPipelineDescriptor* GetStencilPipelineDescriptor(MTL::Device* device, NS::String label,
                                                            NS::String fragmentFunctionName);

// Render pipeline states; nil while the library, a function or the creation fails (asked for again
// on the next demand).
MTL::RenderPipelineState* demandViewRenderingPipelineState(MTL::Device* device);
MTL::RenderPipelineState* demandViewRenderingPipelineStateWithStencil(MTL::Device* device);
MTL::RenderPipelineState* demandStencilEditPipelineState(MTL::Device* device);
MTL::RenderPipelineState* demandBlitPipelineState(MTL::Device* device);
MTL::RenderPipelineState* demandBlitPipelineStateWithStencil(MTL::Device* device);
MTL::RenderPipelineState* demandGaussianBlurPipelineState(MTL::Device* device);
MTL::RenderPipelineState* demandGaussianBlurPipelineStateWithStencil(MTL::Device* device);
MTL::RenderPipelineState* demandPrimitiveRenderingPipelineState(MTL::Device* device);
MTL::RenderPipelineState* demandPrimitiveRenderingPipelineStateWithStencil(MTL::Device* device);
MTL::RenderPipelineState* demandAlphaBitmapStencilFillPipelineState(MTL::Device* device);
MTL::RenderPipelineState* demandGeometryStencilFillPipelineState(MTL::Device* device);

// Depth-stencil states of the stencil clip levels; nil while the library is missing.
MTL::DepthStencilState* demandInitialStencilPushState(MTL::Device* device);
MTL::DepthStencilState* demandStencilPushState(MTL::Device* device);
MTL::DepthStencilState* demandStencilPopState(MTL::Device* device);
MTL::DepthStencilState* demandUseStencilState(MTL::Device* device);

// Encodes a pass on the command buffer that clears the texture to transparent black.
void clearTexture(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer);

} // namespace Pellix::MetalUtils
