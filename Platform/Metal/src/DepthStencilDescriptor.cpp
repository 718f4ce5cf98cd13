/*
 * Holds the depth and stencil settings. Each depth-stencil descriptor owns private copies of its
 * front and back stencil descriptors, so later changes to a descriptor passed to a setter do not
 * reach it. After init neither face is null, and passing null to a setter resets that face to
 * defaults. copy() builds a copy that shares no face with its source.
 */
#include "Label.h"

#include <Metal/MTLDepthStencil.h>

namespace MTL {
namespace {

// The slot keeps its own copy, or a default descriptor for NULL.
void assignCopy(StencilDescriptor*& slot, const StencilDescriptor* descriptor)
{
    // The copy is made before the old slot is released, so passing the slot's own descriptor still
    // works.
    StencilDescriptor* copy = descriptor ? descriptor->copy() : StencilDescriptor::alloc()->init();
    if (slot) {
        slot->release();
    }
    slot = copy;
}

} // namespace

StencilDescriptor* StencilDescriptor::alloc()
{
    return new StencilDescriptor;
}

StencilDescriptor* StencilDescriptor::init()
{
    return this;
}

StencilDescriptor* StencilDescriptor::copy() const
{
    StencilDescriptor* copy = alloc()->init();
    copy->fCompare = fCompare;
    copy->fFailure = fFailure;
    copy->fDepthFailure = fDepthFailure;
    copy->fDepthStencilPass = fDepthStencilPass;
    copy->fReadMask = fReadMask;
    copy->fWriteMask = fWriteMask;
    return copy;
}

DepthStencilDescriptor* DepthStencilDescriptor::alloc()
{
    return new DepthStencilDescriptor;
}

DepthStencilDescriptor* DepthStencilDescriptor::init()
{
    // Both faces start as default descriptors, so neither is null after init.
    fFront = StencilDescriptor::alloc()->init();
    fBack = StencilDescriptor::alloc()->init();
    return this;
}

DepthStencilDescriptor* DepthStencilDescriptor::copy() const
{
    DepthStencilDescriptor* copy = alloc()->init();
    copy->setLabel(fLabel);
    // The setters copy the faces again and release the defaults that init created for the copy.
    copy->setFrontFaceStencil(fFront);
    copy->setBackFaceStencil(fBack);
    copy->fDepthCompare = fDepthCompare;
    copy->fDepthWriteEnabled = fDepthWriteEnabled;
    return copy;
}

DepthStencilDescriptor::~DepthStencilDescriptor()
{
    // Releases the label, then each face the descriptor owns.
    setLabel(nullptr);
    if (fFront) {
        fFront->release();
    }
    if (fBack) {
        fBack->release();
    }
}

void DepthStencilDescriptor::setLabel(NS::String label)
{
    MetalPlatform::assignReference(fLabel, label);
}

void DepthStencilDescriptor::setFrontFaceStencil(const StencilDescriptor* descriptor)
{
    assignCopy(fFront, descriptor);
}

void DepthStencilDescriptor::setBackFaceStencil(const StencilDescriptor* descriptor)
{
    assignCopy(fBack, descriptor);
}

} // namespace MTL
