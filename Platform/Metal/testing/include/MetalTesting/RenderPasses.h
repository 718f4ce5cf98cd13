#pragma once

// A render pass as tests draw them: over a colour target and, where given, a depth-stencil target,
// each loaded or cleared (colour to transparent black) and stored.

#include <Metal/MTLRenderPass.h>
#include <Metal/MTLTexture.h>

namespace MetalTesting {

// Autoreleased, as MTL::RenderPassDescriptor::renderPassDescriptor() is.
MTL::RenderPassDescriptor* passOver(MTL::Texture* color, MTL::LoadAction colorLoad,
                                    MTL::Texture* depthStencil, MTL::LoadAction depthStencilLoad);

} // namespace MetalTesting
