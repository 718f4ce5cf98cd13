/*
 * Gives the render pipeline descriptor a single colour attachment slot, a two-step alloc-then-init
 * creation and a copy that carries every setting. Its setters hold the label and the two functions
 * by counted reference, and the destructor drops those references.
 */
#include "Label.h"
#include "Retained.h"

#include <Metal/MTLLibrary.h>
#include <Metal/MTLRenderPipeline.h>

namespace MTL {
RenderPipelineColorAttachmentDescriptor*
RenderPipelineColorAttachmentDescriptorArray::object(unsigned long index)
{
    // One colour attachment: index 0 only, null for any other index.
    return index == 0 ? &fAttachment : nullptr;
}

const RenderPipelineColorAttachmentDescriptor*
RenderPipelineColorAttachmentDescriptorArray::object(unsigned long index) const
{
    return index == 0 ? &fAttachment : nullptr;
}

RenderPipelineDescriptor* RenderPipelineDescriptor::alloc()
{
    // Not autoreleased: the caller owns this reference, and copy hands it on to its own caller.
    return new RenderPipelineDescriptor;
}

RenderPipelineDescriptor* RenderPipelineDescriptor::init()
{
    return this;
}

RenderPipelineDescriptor* RenderPipelineDescriptor::copy() const
{
    RenderPipelineDescriptor* copy = alloc()->init();
    // Goes through the setters so the copy takes its own references to the label and functions
    // rather than sharing the originals' counts.
    copy->setLabel(fLabel);
    copy->setVertexFunction(fVertexFunction);
    copy->setFragmentFunction(fFragmentFunction);
    copy->fColorAttachments = fColorAttachments;
    copy->fDepthAttachmentPixelFormat = fDepthAttachmentPixelFormat;
    copy->fStencilAttachmentPixelFormat = fStencilAttachmentPixelFormat;
    return copy;
}

RenderPipelineDescriptor::~RenderPipelineDescriptor()
{
    // Setting null releases each held reference.
    setLabel(nullptr);
    setVertexFunction(nullptr);
    setFragmentFunction(nullptr);
}

void RenderPipelineDescriptor::setLabel(NS::String label)
{
    MetalPlatform::assignReference(fLabel, label);
}

void RenderPipelineDescriptor::setVertexFunction(Function* function)
{
    MetalPlatform::assignRetained(fVertexFunction, function);
}

void RenderPipelineDescriptor::setFragmentFunction(Function* function)
{
    MetalPlatform::assignRetained(fFragmentFunction, function);
}

} // namespace MTL
