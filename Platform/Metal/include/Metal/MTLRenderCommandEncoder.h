#pragma once

// Records a render pass. When the command buffer executes, the pass runs: load actions, then the
// draws in order, then store actions. The rendering rules, from which tests derive expected bytes:
// 1. Vertex stage: the clip position is divided by w; window x = viewport x + (x + 1) / 2 × width,
//    window y = viewport y + (1 − y) / 2 × height, depth = near + z × (far − near) (near −1.0 and
//    far 1.0 are accepted). Triangles are clipped to the viewport in clip space; a vertex with a
//    non-finite coordinate drops its triangle.
// 2. Coverage: window positions snapped to 1/256 pixel; pixel centres tested with exact integer
//    edge functions and the top-left rule; no culling; only pixels inside the viewport and the
//    render area (the smallest of the attached textures).
// 3. Attributes interpolated in single precision in a fixed order; flat values from vertex 0.
// 4. Per fragment, in order: fragment function (may discard); stencil test ((reference & readMask)
//    against (stored & readMask)); depth test; the stencil operation chosen by the outcome, written
//    through writeMask; depth written when enabled and both tests passed; blend per channel group
//    (RGB, alpha) as source × source factor + destination × destination factor in single
//    precision, destination = stored byte / 255, or the source alone with blending off; stored byte
//    = floor(clamp(x, 0, 1) × 255 + 0.5); colour write mask.
// 5. Samplers: bilinear with clamp to edge, whose sample position (u × width − 0.5, v × height −
//    0.5) is quantised to 1/256 texel before the weights are taken; nearest with clamp to edge.
// 6. A don't-care load or store writes the poison pattern of MTLRenderPass.h.
//
// Validation (reported, and the offending call ignored or the draw skipped): pipeline formats
// against the attachments' formats, attachment and sampled textures' usage, framebufferOnly
// textures sampled, vertex bytes over 4096, a draw reading past its vertex buffer (by the vertex function's
// declared stride), a draw without a pipeline, the argument-buffer rules.

#include <Metal/MTLCommandEncoder.h>
#include <Metal/MTLRenderPipeline.h>
#include <Metal/MTLResource.h>
#include <Metal/MTLTypes.h>

#include <cstdint>

namespace MTL {

class Buffer;
class DepthStencilState;
class RenderPipelineState;
class Texture;

class RenderCommandEncoder : public CommandEncoder
{
public:
    virtual void setViewport(Viewport viewport) = 0;
    virtual void setRenderPipelineState(RenderPipelineState* state) = 0;
    virtual void setDepthStencilState(DepthStencilState* state) = 0;
    virtual void setStencilReferenceValue(uint32_t value) = 0;
    // Buffers and textures are retained until the command buffer completes.
    virtual void setVertexBuffer(Buffer* buffer, unsigned long offset, unsigned long index) = 0;
    // Copies the bytes: at most 4096.
    virtual void setVertexBytes(const void* bytes, unsigned long length, unsigned long index) = 0;
    virtual void setFragmentBuffer(Buffer* buffer, unsigned long offset, unsigned long index) = 0;
    virtual void setFragmentBytes(const void* bytes, unsigned long length, unsigned long index) = 0;
    virtual void setFragmentTexture(Texture* texture, unsigned long index) = 0;
    // Makes a texture reachable through argument buffers for the rest of the pass.
    virtual void useResource(Resource* resource, ResourceUsage usage) = 0;
    virtual void drawPrimitives(PrimitiveType type, unsigned long vertexStart, unsigned long vertexCount) = 0;
};

} // namespace MTL
