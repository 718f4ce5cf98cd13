/*
 * Implements attachment descriptors that hold their texture by a counted reference, a colour
 * attachment array with a single slot, and the factory for render pass descriptors.
 */
#include "Retained.h"

#include <Metal/MTLRenderPass.h>
#include <Metal/MTLTexture.h>

namespace MTL {

RenderPassAttachmentDescriptor::RenderPassAttachmentDescriptor(const RenderPassAttachmentDescriptor& other)
    : fLoadAction(other.fLoadAction), fStoreAction(other.fStoreAction)
{
    // Retains the texture, so the copy owns a reference of its own.
    setTexture(other.fTexture);
}

RenderPassAttachmentDescriptor&
RenderPassAttachmentDescriptor::operator=(const RenderPassAttachmentDescriptor& other)
{
    // assignRetained retains the new texture before releasing the old one, so assigning an object
    // to itself keeps its texture alive.
    setTexture(other.fTexture);
    fLoadAction = other.fLoadAction;
    fStoreAction = other.fStoreAction;
    return *this;
}

RenderPassAttachmentDescriptor::~RenderPassAttachmentDescriptor()
{
    setTexture(nullptr);
}

void RenderPassAttachmentDescriptor::setTexture(Texture* texture)
{
    MetalPlatform::assignRetained(fTexture, texture);
}

RenderPassColorAttachmentDescriptor* RenderPassColorAttachmentDescriptorArray::object(unsigned long index)
{
    // Only index 0 exists; any other index gives null.
    return index == 0 ? &fAttachment : nullptr;
}

const RenderPassColorAttachmentDescriptor*
RenderPassColorAttachmentDescriptorArray::object(unsigned long index) const
{
    return index == 0 ? &fAttachment : nullptr;
}

RenderPassDescriptor* RenderPassDescriptor::renderPassDescriptor()
{
    auto* descriptor = new RenderPassDescriptor;
    // The caller gets an autoreleased object and owns no reference unless it retains one.
    descriptor->autorelease();
    return descriptor;
}

} // namespace MTL
