// One pass of the Gaussian blur: the whole filtered area drawn from the source into the
// destination by the blur functions of the shader library, along x or along y. What the shaders
// read is laid out here: six BlurVertex records at vertex bytes 0, the pixel size, the scale and a
// zero offset at vertex bytes 1 to 3, and the step, feather, inset and area size at fragment bytes
// 1 to 4.

#include "GPUImageFilterMac.h"

#include "Metal/BlurVertex.h"
#include "Metal/MetalUtils.h"

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <os/log.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace Pellix::GPU {

namespace {

constexpr int kMissingPipelineLine = 255;

using Float2 = PerfVertex::Float2;

// A record with every byte zero, then the values of a blur vertex: texture index 0, alpha 1.0,
// no colour, no rotation and scale 1.0 about (0, 0).
BlurVertex blurVertex(Float2 position, Float2 textureCoordinate, Float2 areaSize)
{
    BlurVertex vertex;
    std::memset(static_cast<void*>(&vertex), 0, sizeof vertex);
    vertex.vertex.position = position;
    vertex.vertex.textureCoordinate = textureCoordinate;
    vertex.vertex.alpha = 1.0f;
    vertex.vertex.scale = 1.0f;
    vertex.areaSize = areaSize;
    return vertex;
}

MTL::RenderPassDescriptor* passDescriptor(MTL::Texture* destination, MTL::Texture* depthStencil,
                                          unsigned long stencilPassIndex)
{
    MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
    if (pass == nullptr) {
        return nullptr;
    }
    MTL::RenderPassColorAttachmentDescriptor* color = pass->colorAttachments()->object(0);
    color->setTexture(destination);
    color->setLoadAction(MTL::LoadActionClear);
    color->setStoreAction(MTL::StoreActionStore);
    color->setClearColor(MTL::ClearColorMake(0, 0, 0, 0));
    if (stencilPassIndex != 0) {
        // The second pass loads what the first left, so both passes store it.
        MTL::RenderPassStencilAttachmentDescriptor* stencil = pass->stencilAttachment();
        stencil->setTexture(depthStencil);
        stencil->setLoadAction(MTL::LoadActionLoad);
        stencil->setStoreAction(MTL::StoreActionStore);
        stencil->setClearStencil(0);
        MTL::RenderPassDepthAttachmentDescriptor* depth = pass->depthAttachment();
        depth->setTexture(depthStencil);
        depth->setLoadAction(MTL::LoadActionLoad);
        depth->setStoreAction(MTL::StoreActionStore);
        depth->setClearDepth(1.0);
    }
    return pass;
}

} // namespace

void GaussianBlurImpl::applyBlur(MTL::CommandBuffer* commandBuffer, MTL::Texture* source,
                                 MTL::Texture* destination, bool firstPass, unsigned long stencilPassIndex)
{
    NS::AutoreleasePool pool;
    MTL::RenderPipelineState* pipelineState =
        stencilPassIndex == 0 ? MetalUtils::demandGaussianBlurPipelineState(fDevice.get())
                              : MetalUtils::demandGaussianBlurPipelineStateWithStencil(fDevice.get());
    if (pipelineState == nullptr) {
        os_log(OS_LOG_DEFAULT, "ERROR: %s (%s line %d) failed", "pipelineState", "applyBlur",
               kMissingPipelineLine);
        return;
    }
    // Without textures (never built, or their creation failed) there is nothing to draw from or to,
    // nor a stencil to clip to.
    if (commandBuffer == nullptr || source == nullptr || destination == nullptr ||
        (stencilPassIndex != 0 && !fDepthStencilBuffer)) {
        return;
    }
    MTL::RenderPassDescriptor* pass =
        passDescriptor(destination, fDepthStencilBuffer.get(), stencilPassIndex);
    if (pass == nullptr) {
        return;
    }
    MTL::RenderCommandEncoder* encoder = commandBuffer->renderCommandEncoderWithDescriptor(pass);
    if (encoder == nullptr) {
        return;
    }
    encoder->setLabel(CFSTR("Blur render encoder"));

    const PixelSize pixels = pixelSize();
    const double backingScale = fBackingProperties.impl() ? fBackingProperties.impl()->scale : 1.0;
    const auto scale = static_cast<float>(backingScale);
    const Float2 p{static_cast<float>(pixels.width), static_cast<float>(pixels.height)};
    const Float2 q{p.x / scale, p.y / scale};
    const Float2 r{p.x / static_cast<float>(destination->width()),
                   p.y / static_cast<float>(destination->height())};
    const Float2 low{static_cast<float>(std::min(0.0, fSize.width)),
                     static_cast<float>(std::min(0.0, fSize.height))};
    const Float2 high{static_cast<float>(std::max(0.0, fSize.width)),
                      static_cast<float>(std::max(0.0, fSize.height))};
    const Float2 lowCoordinate{low.x * r.x / q.x, low.y * r.y / q.y};
    const Float2 highCoordinate{high.x * r.x / q.x, high.y * r.y / q.y};
    const Float2 area{static_cast<float>(fSize.width), static_cast<float>(fSize.height)};
    const auto corner = [&](bool maxX, bool maxY) {
        return blurVertex(
            {maxX ? high.x : low.x, maxY ? high.y : low.y},
            {maxX ? highCoordinate.x : lowCoordinate.x, maxY ? highCoordinate.y : lowCoordinate.y}, area);
    };
    const std::array<BlurVertex, 6> vertices{corner(true, true), corner(false, true),  corner(false, false),
                                             corner(true, true), corner(false, false), corner(true, false)};

    const std::array<uint32_t, 2> viewportSize{static_cast<uint32_t>(pixels.width),
                                               static_cast<uint32_t>(pixels.height)};
    encoder->setViewport({0.0, 0.0, static_cast<double>(static_cast<float>(viewportSize[0])),
                          static_cast<double>(static_cast<float>(viewportSize[1])), -1.0, 1.0});
    encoder->setRenderPipelineState(pipelineState);
    if (stencilPassIndex != 0) {
        encoder->setDepthStencilState(MetalUtils::demandUseStencilState(fDevice.get()));
        encoder->setStencilReferenceValue(static_cast<uint32_t>(stencilPassIndex));
    }

    const std::array<float, 2> zero{0.0f, 0.0f};
    const auto length = static_cast<float>(backingScale * fRadius);
    const std::array<float, 2> step =
        firstPass ? std::array<float, 2>{length, 0.0f} : std::array<float, 2>{0.0f, length};
    const std::array<float, 2> feather{static_cast<float>(fFeatherAmount.width),
                                       static_cast<float>(fFeatherAmount.height)};
    const std::array<float, 2> inset{static_cast<float>(fEffectInset.width),
                                     static_cast<float>(fEffectInset.height)};
    encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
    encoder->setVertexBytes(viewportSize.data(), sizeof viewportSize, 1);
    encoder->setVertexBytes(&scale, sizeof scale, 2);
    encoder->setVertexBytes(zero.data(), sizeof zero, 3);
    encoder->setFragmentTexture(source, 0);
    encoder->setFragmentBytes(step.data(), sizeof step, 1);
    encoder->setFragmentBytes(feather.data(), sizeof feather, 2);
    encoder->setFragmentBytes(inset.data(), sizeof inset, 3);
    encoder->setFragmentBytes(&area, sizeof area, 4);
    encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
    encoder->endEncoding();
}

} // namespace Pellix::GPU
