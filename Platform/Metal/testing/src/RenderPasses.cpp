/*
 * Builds an autoreleased render pass. Colour attachment 0 is bound, stored, and cleared to
 * transparent black when its load action clears. A non-null depth-stencil texture is bound to both
 * the depth and stencil attachments, sharing one load action.
 */
#include <MetalTesting/RenderPasses.h>

namespace MetalTesting {

MTL::RenderPassDescriptor* passOver(MTL::Texture* color, MTL::LoadAction colorLoad,
                                    MTL::Texture* depthStencil, MTL::LoadAction depthStencilLoad)
{
    MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
    MTL::RenderPassColorAttachmentDescriptor* attachment = pass->colorAttachments()->object(0);
    attachment->setTexture(color);
    attachment->setLoadAction(colorLoad);
    attachment->setStoreAction(MTL::StoreActionStore);
    attachment->setClearColor(MTL::ClearColorMake(0, 0, 0, 0));
    if (depthStencil) {
        // Both attachments are cast to their common base so one loop sets texture, load and store
        // on each.
        for (MTL::RenderPassAttachmentDescriptor* plane :
             {static_cast<MTL::RenderPassAttachmentDescriptor*>(pass->depthAttachment()),
              static_cast<MTL::RenderPassAttachmentDescriptor*>(pass->stencilAttachment())}) {
            plane->setTexture(depthStencil);
            plane->setLoadAction(depthStencilLoad);
            plane->setStoreAction(MTL::StoreActionStore);
        }
    }
    return pass;
}

} // namespace MetalTesting
