/*
 * Makes and caches the Metal objects each device needs: the command queue, the default shader
 * library, the render pipeline states and the depth-stencil states. Every demand function goes
 * through demand(), which looks up the device's Resources in the GPUDeviceManager singleton. It
 * returns the object held there, or makes it now and stores the result. Pipelines are built from
 * functions in the default library, so the library is loaded first. The view-rendering and
 * stencil-fill fragment functions vary with the GPU family tier. The file also reports device
 * limits and clears a texture to transparent black.
 */
#include "UI/Metal/MetalUtils.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSObject.h>
#include <Metal/Metal.h>

#include <initializer_list>

namespace Pellix::MetalUtils {
namespace {

using Resources = GPUDeviceManager::Resources;

// The shader variants of a GPU tier.
struct TierFunctions
{
    // Names of functions in the default library, looked up with newFunctionWithName when a
    // pipeline is built.
    NS::String multiTexture;
    NS::String stencilFiller;
};

// Asks the device about each family in the order given, stopping at the first it supports.
bool supportsAny(MTL::Device* device, std::initializer_list<MTL::GPUFamily> families)
{
    // Any match returns at once, so the order only decides how many queries are made; an empty
    // list gives false.
    for (MTL::GPUFamily family : families) {
        if (device->supportsFamily(family)) {
            return true;
        }
    }
    return false;
}

// The variants of the device's tier: Apple6 for the families 2002, 1007 and 1006, Apple5 for 1005,
// Apple1 for any other device and for nil.
TierFunctions tierFunctionsOf(MTL::Device* device)
{
    // The null test comes first because supportsAny calls into the device.
    if (device && supportsAny(device, {MTL::GPUFamilyMac2, MTL::GPUFamilyApple7, MTL::GPUFamilyApple6})) {
        return {CFSTR("multiTextureShader_GPUFamilyApple6"), CFSTR("stencilFiller_GPUFamilyApple6")};
    }
    if (device && supportsAny(device, {MTL::GPUFamilyApple5})) {
        return {CFSTR("multiTextureShader_GPUFamilyApple5"), CFSTR("stencilFiller_GPUFamilyApple5")};
    }
    return {CFSTR("multiTextureShader_GPUFamilyApple1"), CFSTR("stencilFiller_GPUFamilyApple1")};
}

// How a pipeline blends: off, or source × its factors (RGB / alpha) added to destination × one minus
// source alpha.
enum class Blending
{
    off,
    // Source RGB and alpha are both taken at full weight. With a source alpha of 0.5, the result's
    // alpha is 0.5 plus half the destination alpha.
    oneOne,
    // Source alpha is weighted by itself. With a source alpha of 0.5, the result's alpha is 0.25
    // plus half the destination alpha, while RGB blends as in oneOne.
    oneSourceAlpha,
};

struct PipelineRow
{
    NS::String label;
    Blending blending;
    // Depth and stencil attachment formats Depth32Float_Stencil8, or both unset.
    bool depthStencil;
};

// A descriptor of the row with the two functions, owned by the caller.
MTL::RenderPipelineDescriptor* newPipelineDescriptor(const PipelineRow& row, MTL::Function* vertex,
                                                     MTL::Function* fragment)
{
    // alloc/init gives a +1 object. newPipelineState releases it after use.
    MTL::RenderPipelineDescriptor* descriptor = MTL::RenderPipelineDescriptor::alloc()->init();
    descriptor->setLabel(row.label);
    descriptor->setVertexFunction(vertex);
    descriptor->setFragmentFunction(fragment);
    // Only colour attachment 0 is set up. Its BGRA8Unorm format has to match the texture the
    // pipeline renders into.
    MTL::RenderPipelineColorAttachmentDescriptor* color = descriptor->colorAttachments()->object(0);
    color->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
    if (row.blending != Blending::off) {
        color->setBlendingEnabled(true);
        color->setRgbBlendOperation(MTL::BlendOperationAdd);
        color->setAlphaBlendOperation(MTL::BlendOperationAdd);
        color->setSourceRGBBlendFactor(MTL::BlendFactorOne);
        color->setSourceAlphaBlendFactor(row.blending == Blending::oneOne ? MTL::BlendFactorOne
                                                                          : MTL::BlendFactorSourceAlpha);
        color->setDestinationRGBBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
        color->setDestinationAlphaBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
    }
    if (row.depthStencil) {
        // One combined texture serves both depth and stencil, so a pass using such a pipeline has
        // to attach that format to both.
        descriptor->setDepthAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
        descriptor->setStencilAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
    }
    return descriptor;
}

// The row's descriptor with the named vertex function and the fragment function, owned by the
// caller; nil when either function is missing from the library.
MTL::RenderPipelineDescriptor* newPipelineDescriptor(MTL::Library* library, const PipelineRow& row,
                                                     NS::String vertexName,
                                                     Cocoa::scoped_nsprotocol<MTL::Function> fragment)
{
    // Both functions are released by their scoped wrappers when this returns.
    Cocoa::scoped_nsprotocol<MTL::Function> vertex(library->newFunctionWithName(vertexName));
    if (!vertex || !fragment) {
        return nullptr;
    }
    return newPipelineDescriptor(row, vertex.get(), fragment.get());
}

// The state made from the descriptor, which this releases; nil for a nil descriptor or a failed
// creation.
MTL::RenderPipelineState* newPipelineState(MTL::Device* device, MTL::RenderPipelineDescriptor* descriptor)
{
    // A nil descriptor passes straight through, so a missing shader function ends as a nil state.
    if (descriptor == nullptr) {
        return nullptr;
    }
    // No error object is asked for, so a failure just yields nil.
    MTL::RenderPipelineState* state = device->newRenderPipelineStateWithDescriptor(descriptor, nullptr);
    // The descriptor is consumed whether creation succeeded or not.
    descriptor->release();
    return state;
}

// The demand pattern: the device's field once made; otherwise, when the library is there (or not
// needed), the object made now, kept when it was made and asked for again next time when not.
template <typename T, typename Make>
T* demand(MTL::Device* device, Cocoa::scoped_nsprotocol<T> Resources::*field, bool needsLibrary, Make make)
{
    // A reference into the device's Resources entry, so the reset below stores the result straight
    // into the cache.
    Cocoa::scoped_nsprotocol<T>& held = GPUDeviceManager::Get().getDeviceResources(device)->*field;
    if (held) {
        return held.get();
    }
    // Pipeline makers use the library, so when it cannot be loaded this returns nil without
    // calling `make`.
    if (device == nullptr || (needsLibrary && demandDefaultLibrary(device) == nullptr)) {
        return nullptr;
    }
    // A nil result is stored as nil, so the test above fails next time and creation is tried
    // again.
    held.reset(make(device));
    return held.get();
}

// A pipeline of two functions by name.
MTL::RenderPipelineState* demandPipeline(MTL::Device* device,
                                         Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> Resources::*field,
                                         const PipelineRow& row, NS::String vertexName,
                                         NS::String fragmentName)
{
    return demand(device, field, true, [&](MTL::Device* owner) {
        MTL::Library* library = demandDefaultLibrary(owner);
        // The fragment function is looked up here; the descriptor helper then checks both it and
        // the vertex function for nil.
        Cocoa::scoped_nsprotocol<MTL::Function> fragment(library->newFunctionWithName(fragmentName));
        return newPipelineState(owner, newPipelineDescriptor(library, row, vertexName, std::move(fragment)));
    });
}

// A pipeline of "vertexShader" and the device's multi-texture fragment function.
MTL::RenderPipelineState*
demandViewPipeline(MTL::Device* device, Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> Resources::*field,
                   const PipelineRow& row)
{
    return demand(device, field, true, [&](MTL::Device* owner) {
        MTL::Library* library = demandDefaultLibrary(owner);
        // The fragment variant is chosen from the library's own device.
        Cocoa::scoped_nsprotocol<MTL::Function> fragment(GetViewRenderingFragmentFunction(library));
        return newPipelineState(
            owner, newPipelineDescriptor(library, row, CFSTR("vertexShader"), std::move(fragment)));
    });
}

MTL::RenderPipelineState*
demandStencilFillPipeline(MTL::Device* device,
                          Cocoa::scoped_nsprotocol<MTL::RenderPipelineState> Resources::*field,
                          NS::String fragmentName)
{
    return demand(device, field, true, [&](MTL::Device* owner) {
        // The descriptor uses the kStencilFill blending and depth-stencil formats, with this fixed
        // label.
        return newPipelineState(
            owner, GetStencilPipelineDescriptor(owner, CFSTR("Fill Stencil Pipeline"), fragmentName));
    });
}

// Front and back faces share the stencil descriptor; depth writes are on in every state.
struct StencilRow
{
    // Compared against the reference value the encoder sets.
    MTL::CompareFunction compare;
    // Applied to the stencil value when the stencil test fails.
    MTL::StencilOperation failure;
    // Applied when both the stencil and depth tests pass.
    MTL::StencilOperation pass;
    // 0x00 leaves the stencil unchanged; 0xFF lets all eight bits be written.
    uint32_t writeMask;
    MTL::CompareFunction depthCompare;
};

MTL::DepthStencilState* demandStencilState(MTL::Device* device,
                                           Cocoa::scoped_nsprotocol<MTL::DepthStencilState> Resources::*field,
                                           const StencilRow& row)
{
    return demand(device, field, true, [&](MTL::Device* owner) {
        Cocoa::scoped_objc<MTL::StencilDescriptor> face(MTL::StencilDescriptor::alloc()->init());
        face->setStencilCompareFunction(row.compare);
        face->setStencilFailureOperation(row.failure);
        face->setDepthStencilPassOperation(row.pass);
        // All eight stencil bits take part in the comparison.
        face->setReadMask(0xFF);
        face->setWriteMask(row.writeMask);
        Cocoa::scoped_objc<MTL::DepthStencilDescriptor> descriptor(
            MTL::DepthStencilDescriptor::alloc()->init());
        descriptor->setFrontFaceStencil(face.get());
        descriptor->setBackFaceStencil(face.get());
        descriptor->setDepthCompareFunction(row.depthCompare);
        descriptor->setDepthWriteEnabled(true);
        return owner->newDepthStencilStateWithDescriptor(descriptor.get());
    });
}

// Rows with the same blending differ only in whether they carry the depth-stencil formats. A
// pipeline used in a pass with a stencil attachment has to come from a row with depthStencil set.
const PipelineRow kTexturing{CFSTR("Texturing Pipeline"), Blending::oneOne, false};
const PipelineRow kTexturingWithStencil{CFSTR("Rendering Pipeline With Stencil"), Blending::oneOne, true};
const PipelineRow kBlit{CFSTR("Blit pipeline"), Blending::off, false};
const PipelineRow kBlitWithStencil{CFSTR("Blit pipeline"), Blending::off, true};
const PipelineRow kStencilFill{CFSTR("Fill Stencil Pipeline"), Blending::oneSourceAlpha, true};
const PipelineRow kBlur{CFSTR("Guassian blur pipeline state"), Blending::oneOne, false};
const PipelineRow kBlurWithStencil{CFSTR("Guassian blur pipeline state"), Blending::oneOne, true};
const PipelineRow kPrimitive{CFSTR("Primitive Rendering Pipeline"), Blending::oneSourceAlpha, false};
const PipelineRow kPrimitiveWithStencil{CFSTR("Primitive Rendering Pipeline"), Blending::oneSourceAlpha,
                                        true};

} // namespace

bool CmpMetalDev::operator()(const Cocoa::shared_nsprotocol<MTL::Device>& a,
                             const Cocoa::shared_nsprotocol<MTL::Device>& b) const
{
    // Orders by pointer value, so the map keys on the device object's identity, and two wrappers
    // of one device find the same entry.
    return reinterpret_cast<uintptr_t>(a.get()) < reinterpret_cast<uintptr_t>(b.get());
}

GPUDeviceManager& GPUDeviceManager::Get()
{
    // A function-local static is built once on first use (thread-safe since C++11) and lives until
    // exit.
    static GPUDeviceManager manager;
    return manager;
}

GPUDeviceManager::Resources* GPUDeviceManager::getDeviceResources(MTL::Device* device)
{
    // The key takes its own reference, so the device stays alive for as long as its entry does.
    Cocoa::shared_nsprotocol<MTL::Device> key(device, Cocoa::Retain{});
    auto found = fDevices.find(key);
    if (found == fDevices.end()) {
        // The Resources lives in a unique_ptr, so the returned pointer stays valid while its entry
        // exists.
        found = fDevices.emplace(std::move(key), std::make_unique<Resources>()).first;
    }
    return found->second.get();
}

bool platformSupportsMetal()
{
    return true;
}

MTL::Device* demandMetalDevice()
{
    // The flag means a nil result from MTLCreateSystemDefaultDevice is kept and not asked for
    // again.
    static bool made = false;
    static MTL::Device* device = nullptr;
    if (!made) {
        device = MTLCreateSystemDefaultDevice();
        made = true;
    }
    return device;
}

std::optional<TextureSize> getMaxTextureSize(MTL::Device* device)
{
    if (device == nullptr) {
        return std::nullopt;
    }
    // A device in any of these families gets 16384 × 16384, any other device 8192 × 8192, and a
    // nil device no size.
    if (supportsAny(device, {MTL::GPUFamilyApple7, MTL::GPUFamilyApple6, MTL::GPUFamilyApple5,
                             MTL::GPUFamilyApple4, MTL::GPUFamilyApple3, MTL::GPUFamilyMac2,
                             MTL::GPUFamilyMac1, MTL::GPUFamilyMacCatalyst2, MTL::GPUFamilyMacCatalyst1})) {
        return TextureSize{16384, 16384};
    }
    return TextureSize{8192, 8192};
}

uint64_t getMaxNumTexturesPerRenderPass(MTL::Device* device)
{
    // Zero makes updateVertices draw nothing.
    if (device == nullptr) {
        return 0;
    }
    if (supportsAny(device, {MTL::GPUFamilyMac2, MTL::GPUFamilyApple7, MTL::GPUFamilyApple6})) {
        // updateVertices caps this at 1024 and keeps one slot back, so the collector gets 1023. An
        // Apple5 device's 96 likewise leaves 95, and the fallback 31 leaves 30.
        return 1'000'000;
    }
    if (supportsAny(device, {MTL::GPUFamilyApple5})) {
        return 96;
    }
    return 31;
}

MTL::CommandQueue* demandCommandQueue(MTL::Device* device)
{
    // The queue does not need the library.
    return demand(device, &Resources::commandQueue, false,
                  [](MTL::Device* owner) { return owner->newCommandQueue(); });
}

MTL::Library* demandDefaultLibrary(MTL::Device* device)
{
    return demand(device, &Resources::defaultLibrary, false, [](MTL::Device* owner) {
        // If the bundle or library cannot be had, the nil result is retried on the next demand.
        NS::Bundle* bundle = NS::Bundle::bundleWithIdentifier(CFSTR("com.vork.PellixLib2Mac"));
        return owner->newDefaultLibraryWithBundle(bundle, nullptr);
    });
}

MTL::Function* GetViewRenderingFragmentFunction(MTL::Library* library)
{
    if (library == nullptr) {
        return nullptr;
    }
    NS::String name = nullptr;
    {
        // The pool drains temporaries made while the device and tier are looked up. The CFSTR name
        // is a constant, so it outlives the pool.
        NS::AutoreleasePool pool;
        name = tierFunctionsOf(library->device()).multiTexture;
    }
    // A "new" method, so the caller owns the returned function.
    return library->newFunctionWithName(name);
}

NS::String GetStencilFillFragmentFunctionName(MTL::Device* device)
{
    // A nil device gets the Apple1 name.
    return tierFunctionsOf(device).stencilFiller;
}

MTL::RenderPipelineDescriptor* GetStencilPipelineDescriptor(MTL::Device* device, NS::String label,
                                                            NS::String fragmentFunctionName)
{
    MTL::Library* library = device ? demandDefaultLibrary(device) : nullptr;
    if (library == nullptr) {
        return nullptr;
    }
    Cocoa::scoped_nsprotocol<MTL::Function> fragment(library->newFunctionWithName(fragmentFunctionName));
    // A copy of the stencil-fill row with only the label changed.
    PipelineRow row = kStencilFill;
    row.label = label;
    return newPipelineDescriptor(library, row, CFSTR("vertexShader"), std::move(fragment));
}

MTL::RenderPipelineState* demandViewRenderingPipelineState(MTL::Device* device)
{
    return demandViewPipeline(device, &Resources::viewRenderingPipelineState, kTexturing);
}

MTL::RenderPipelineState* demandViewRenderingPipelineStateWithStencil(MTL::Device* device)
{
    return demandViewPipeline(device, &Resources::viewRenderingPipelineStateWithStencil,
                              kTexturingWithStencil);
}

MTL::RenderPipelineState* demandStencilEditPipelineState(MTL::Device* device)
{
    // Uses the same fragment function as the alpha-bitmap fill below, but is cached in its own
    // field as a separate state.
    return demandStencilFillPipeline(device, &Resources::stencilEditPipelineState,
                                     GetStencilFillFragmentFunctionName(device));
}

MTL::RenderPipelineState* demandBlitPipelineState(MTL::Device* device)
{
    return demandPipeline(device, &Resources::blitPipelineState, kBlit, CFSTR("vertexShader"),
                          CFSTR("blitFragmentShader"));
}

MTL::RenderPipelineState* demandBlitPipelineStateWithStencil(MTL::Device* device)
{
    return demandPipeline(device, &Resources::blitPipelineStateWithStencil, kBlitWithStencil,
                          CFSTR("vertexShader"), CFSTR("blitFragmentShader"));
}

MTL::RenderPipelineState* demandGaussianBlurPipelineState(MTL::Device* device)
{
    return demandPipeline(device, &Resources::gaussianBlurPipelineState, kBlur, CFSTR("blurVertexShader"),
                          CFSTR("blurFragmentShader"));
}

MTL::RenderPipelineState* demandGaussianBlurPipelineStateWithStencil(MTL::Device* device)
{
    return demandPipeline(device, &Resources::gaussianBlurPipelineStateWithStencil, kBlurWithStencil,
                          CFSTR("blurVertexShader"), CFSTR("blurFragmentShader"));
}

MTL::RenderPipelineState* demandPrimitiveRenderingPipelineState(MTL::Device* device)
{
    return demandPipeline(device, &Resources::primitiveRenderingPipelineState, kPrimitive,
                          CFSTR("vertexShader"), CFSTR("colorFragmentShader"));
}

MTL::RenderPipelineState* demandPrimitiveRenderingPipelineStateWithStencil(MTL::Device* device)
{
    return demandPipeline(device, &Resources::primitiveRenderingPipelineStateWithStencil,
                          kPrimitiveWithStencil, CFSTR("vertexShader"), CFSTR("colorFragmentShader"));
}

MTL::RenderPipelineState* demandAlphaBitmapStencilFillPipelineState(MTL::Device* device)
{
    return demandStencilFillPipeline(device, &Resources::alphaBitmapStencilFillPipelineState,
                                     GetStencilFillFragmentFunctionName(device));
}

MTL::RenderPipelineState* demandGeometryStencilFillPipelineState(MTL::Device* device)
{
    return demandStencilFillPipeline(device, &Resources::geometryStencilFillPipelineState,
                                     CFSTR("simpleStencilFiller"));
}

MTL::DepthStencilState* demandInitialStencilPushState(MTL::Device* device)
{
    // The test always passes, so every covered pixel gets the reference value; the zero-on-failure
    // operation never takes effect.
    return demandStencilState(device, &Resources::initialStencilPushState,
                              {MTL::CompareFunctionAlways, MTL::StencilOperationZero,
                               MTL::StencilOperationReplace, 0xFF, MTL::CompareFunctionAlways});
}

MTL::DepthStencilState* demandStencilPushState(MTL::Device* device)
{
    // Only pixels equal to the reference are incremented, wrapping from 255 to 0. With a reference
    // of 2, a pixel at 2 becomes 3 and a pixel at 1 stays at 1.
    return demandStencilState(device, &Resources::stencilPushState,
                              {MTL::CompareFunctionEqual, MTL::StencilOperationKeep,
                               MTL::StencilOperationIncrementWrap, 0xFF, MTL::CompareFunctionAlways});
}

MTL::DepthStencilState* demandStencilPopState(MTL::Device* device)
{
    // The mirror of the push: with a reference of 3, a pixel at 3 drops to 2 and any other pixel
    // is kept.
    return demandStencilState(device, &Resources::stencilPopState,
                              {MTL::CompareFunctionEqual, MTL::StencilOperationKeep,
                               MTL::StencilOperationDecrementWrap, 0xFF, MTL::CompareFunctionAlways});
}

MTL::DepthStencilState* demandUseStencilState(MTL::Device* device)
{
    // A write mask of zero leaves the stencil as it is. Drawing happens only where it equals the
    // reference and the depth test passes with less-or-equal.
    return demandStencilState(device, &Resources::useStencilState,
                              {MTL::CompareFunctionEqual, MTL::StencilOperationKeep,
                               MTL::StencilOperationKeep, 0x00, MTL::CompareFunctionLessEqual});
}

void clearTexture(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer)
{
    // Nothing happens without both a texture and a command buffer.
    if (texture == nullptr || commandBuffer == nullptr) {
        return;
    }
    // A convenience constructor, so the descriptor is not owned here.
    MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
    if (pass == nullptr) {
        return;
    }
    MTL::RenderPassColorAttachmentDescriptor* color = pass->colorAttachments()->object(0);
    color->setTexture(texture);
    // The clear happens as the pass loads and the store keeps it, so the texture ends as
    // transparent black.
    color->setLoadAction(MTL::LoadActionClear);
    color->setStoreAction(MTL::StoreActionStore);
    color->setClearColor(MTL::ClearColorMake(0, 0, 0, 0));
    MTL::RenderCommandEncoder* encoder = commandBuffer->renderCommandEncoderWithDescriptor(pass);
    if (encoder == nullptr) {
        return;
    }
    encoder->setLabel(CFSTR("MyRenderEncoder"));
    encoder->setRenderPipelineState(demandPrimitiveRenderingPipelineState(texture->device()));
    // No draw is encoded; ending the encoder is enough for the load clear and the store to run.
    encoder->endEncoding();
}

} // namespace Pellix::MetalUtils
