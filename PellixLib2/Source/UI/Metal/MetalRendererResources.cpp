// The renderer's recycled GPU objects and its own textures: vertex buffers, argument buffers and
// their encoders in free lists that grow to a frame's need, the depth-stencil texture of the main
// target and the off-screen effect target, each remade only after the backing changed.

#include "UI/Metal/MetalRenderer.h"

#include "UI/Metal/MetalUtils.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSObject.h>
#include <Metal/MTLArgumentEncoder.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLDevice.h>
#include <Metal/MTLLibrary.h>
#include <Metal/MTLTexture.h>
#include <os/log.h>

#include <cmath>
#include <optional>
#include <string>

namespace Pellix {

namespace {

// Six vertices: one quad.
constexpr unsigned long kInitialVertexBufferLength = 6 * sizeof(PerfVertex);
// The number of vertices one vertex buffer is counted as holding when sizing the free lists. For
// example, 2000 vertices need ceilDiv(2000, 819) = 3 buffers.
constexpr uint64_t kVerticesPerBuffer = 819;

// An encoder of the view-rendering fragment function's argument buffer, owned by the caller; nil
// without the shader library.
MTL::ArgumentEncoder* newArgumentEncoder(MTL::Device* device)
{
    Cocoa::scoped_objc<MTL::Function> function(
        MetalUtils::GetViewRenderingFragmentFunction(MetalUtils::demandDefaultLibrary(device)));
    return function ? function->newArgumentEncoderWithBufferIndex(0) : nullptr;
}

// The length of an argument buffer, taken from the first encoder made in the process.
unsigned long argumentBufferLength(MTL::ArgumentEncoder* encoder)
{
    // Cached for the whole process, because every encoder comes from the same fragment function.
    // It returns 0 until some encoder has existed.
    static std::optional<unsigned long> length;
    if (!length && encoder != nullptr) {
        length = encoder->encodedLength();
    }
    return length.value_or(0);
}

void setLabel(MTL::Buffer* buffer, const std::string& label)
{
    // The CF string is created and released around the call. The buffer must not be nil.
    CFStringRef text = CFStringCreateWithCString(nullptr, label.c_str(), kCFStringEncodingUTF8);
    buffer->setLabel(text);
    CFRelease(text);
}

// Rounds the quotient up, for example ceilDiv(7, 3) = 3. d must not be zero.
uint64_t ceilDiv(uint64_t n, uint64_t d)
{
    return (n + d - 1) / d;
}

} // namespace

void MetalRenderer::initFreeLists()
{
    // Starts with three of each. growFreeListsTo adds more when a frame needs them.
    initArgumentBuffers(3);
    initVertexBuffers(3);
}

void MetalRenderer::initArgumentBuffers(uint64_t count)
{
    MTL::Device* device = getMetalDevice();
    for (uint64_t made = 0; made < count; ++made) {
        Cocoa::shared_objc<MTL::ArgumentEncoder> encoder(newArgumentEncoder(device));
        Cocoa::shared_objc<MTL::Buffer> buffer(
            device->newBufferWithLength(argumentBufferLength(encoder.get()), MTL::ResourceOptions(0)));
        if (buffer) {
            setLabel(buffer.get(), "Metal Renderer Argument Buffer Fragment Shader " + std::to_string(made));
        }
        fArgBuffers.insert(std::move(buffer));
        fArgEncoders.insert(std::move(encoder));
    }
}

void MetalRenderer::initVertexBuffers(uint64_t count)
{
    NS::AutoreleasePool pool;
    for (uint64_t made = 0; made < count; ++made) {
        // Each vertex buffer starts with room for one quad.
        fVertBuffers.insert(Cocoa::shared_objc<MTL::Buffer>(getMetalDevice()->newBufferWithLength(
            kInitialVertexBufferLength, MTL::ResourceStorageModeManaged)));
    }
}

// Tops each list up to the target and reports whether all three lists reached it. The encoder list
// grows only together with the argument buffers. For example, a target of 5 with 3 vertex buffers
// adds 2.
bool MetalRenderer::growFreeListsTo(uint64_t target, const char* method)
{
    const uint64_t vertexBuffers = fVertBuffers.size();
    if (vertexBuffers < target) {
        os_log(OS_LOG_DEFAULT, "%s - increasing num vertex buffers by %d", method,
               static_cast<int>(target - vertexBuffers));
        initVertexBuffers(target - vertexBuffers);
    }
    const uint64_t argumentBuffers = fArgBuffers.size();
    if (argumentBuffers < target) {
        os_log(OS_LOG_DEFAULT, "%s - increasing num arg buffers by %d", method,
               static_cast<int>(target - argumentBuffers));
        initArgumentBuffers(target - argumentBuffers);
    }
    const bool grown =
        fVertBuffers.size() >= target && fArgBuffers.size() >= target && fArgEncoders.size() >= target;
    if (!grown) {
        os_log(OS_LOG_DEFAULT, "%s - the device made fewer buffers than the %d a frame needs", method,
               static_cast<int>(target));
    }
    return grown;
}

bool MetalRenderer::maybeGrowFreeLists(uint64_t layerCount)
{
    const uint64_t perPass = MetalUtils::getMaxNumTexturesPerRenderPass(getMetalDevice());
    // With a limit of 0 textures per pass, ceilDiv would divide by zero, so no growth is attempted
    // and the call reports success.
    if (perPass == 0) {
        return true;
    }
    // The target is one more than the layer count, split into passes of perPass textures, times
    // three. For example, 10 layers at 8 per pass give ceilDiv(11, 8) = 2 and a target of 6.
    return growFreeListsTo(3 * ceilDiv(layerCount + 1, perPass), "-[MetalRenderer maybeGrowFreeLists:]");
}

bool MetalRenderer::maybeGrowFreeListsForVertexCount(uint64_t vertexCount)
{
    return growFreeListsTo(ceilDiv(vertexCount, kVerticesPerBuffer),
                           "-[MetalRenderer maybeGrowFreeListsForVertexCount:]");
}

bool MetalRenderer::maybeGrowFreeListsForRenderPassCount(uint64_t passCount)
{
    return growFreeListsTo(passCount, "-[MetalRenderer maybeGrowFreeListsForRenderPassCount:]");
}

// Returns false before a valid size exists or when there is no backing store. With bit 0 of
// fNeedNewBufferFlags set, the size is twice the viewport, so 800x600 gives 1600x1200. Otherwise
// it is the store's pixel size rounded up, so a width of 1000.5 gives 1001.
bool MetalRenderer::textureSizeDevicePixels(MTL::Size& size) const
{
    if (!fValidSize) {
        return false;
    }
    if (fNeedNewBufferFlags & 1) {
        size = {2ul * fViewportSize.width, 2ul * fViewportSize.height, 1};
        return true;
    }
    const std::shared_ptr<BackingStore> store = getBackingStoreImmediately();
    if (!store) {
        return false;
    }
    size = {static_cast<unsigned long>(std::ceil(store->getPixelWidth())),
            static_cast<unsigned long>(std::ceil(store->getPixelHeight())), 1};
    return true;
}

void MetalRenderer::createStencilAndDepthTextures()
{
    // The texture is kept while it is valid. updateBacking clears the flag when the backing
    // changes.
    if (fStencilTexture && fStencilTextureValid) {
        return;
    }
    MTL::Size size;
    if (!textureSizeDevicePixels(size)) {
        return;
    }
    fStencilTextureSizeDevicePixels = size;
    NS::AutoreleasePool pool;
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTL::PixelFormatDepth32Float_Stencil8, size.width, size.height, false);
    descriptor->setTextureType(MTL::TextureType2D);
    descriptor->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite |
                                           MTL::TextureUsageRenderTarget));
    descriptor->setStorageMode(MTL::StorageModePrivate);
    fStencilTexture.reset(getMetalDevice()->newTextureWithDescriptor(descriptor));
    fStencilTextureValid = true;
    // A new texture holds no stencil contents yet, so it must be initialized before it is used.
    fStencilInitialized = false;
}

void MetalRenderer::createEffectRenderTarget()
{
    // Like the stencil texture, the target is remade only when it is missing or invalid, and then
    // at the size textureSizeDevicePixels gives.
    if (fEffectRenderTarget && fEffectRenderTargetValid) {
        return;
    }
    MTL::Size size;
    if (!textureSizeDevicePixels(size)) {
        return;
    }
    fEffectRenderTargetSizeDevicePixels = size;
    NS::AutoreleasePool pool;
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTL::PixelFormatBGRA8Unorm, size.width, size.height, false);
    descriptor->setStorageMode(MTL::StorageModePrivate);
    descriptor->setResourceOptions(MTL::ResourceStorageModePrivate);
    descriptor->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageRenderTarget));
    fEffectRenderTarget.reset(getMetalDevice()->newTextureWithDescriptor(descriptor));
    // Valid until the backing changes: a view never resized would otherwise make it every frame.
    fEffectRenderTargetValid = true;
}

} // namespace Pellix
