/*
 * Describes what a render pass draws into as value objects that a RenderPassDescriptor embeds
 * directly: one colour, one depth and one stencil attachment descriptor. The pointers its
 * accessors return therefore live exactly as long as the descriptor. Each attachment descriptor
 * holds a texture, a load action and a store action, and each subclass adds the clear value for
 * its kind of attachment. The copy operations and destructor are declared rather than defaulted,
 * because the descriptor keeps a retained reference to its texture.
 */
#pragma once

// What a render pass draws into, and what happens to each attachment at its start and end.
// A don't-care load or store leaves the attachment undefined: the software device writes a poison
// pattern there (colour (255, 0, 255, 255), stencil 0xA5, depth NaN), so reliance on it shows.

#include <Foundation/NSObject.h>
#include <Metal/MTLTypes.h>

#include <cstdint>

namespace MTL {

class Texture;

enum LoadAction : unsigned long
{
    LoadActionDontCare = 0,
    LoadActionLoad = 1,
    LoadActionClear = 2,
};

enum StoreAction : unsigned long
{
    StoreActionDontCare = 0,
    StoreActionStore = 1,
};

class RenderPassAttachmentDescriptor
{
public:
    RenderPassAttachmentDescriptor() = default;
    RenderPassAttachmentDescriptor(const RenderPassAttachmentDescriptor& other);
    RenderPassAttachmentDescriptor& operator=(const RenderPassAttachmentDescriptor& other);
    ~RenderPassAttachmentDescriptor();

    // Retained by the descriptor.
    Texture* texture() const { return fTexture; }
    // The descriptor takes its own reference to the texture, so the caller's reference is not
    // needed for the pass.
    void setTexture(Texture* texture);
    LoadAction loadAction() const { return fLoadAction; }
    void setLoadAction(LoadAction action) { fLoadAction = action; }
    StoreAction storeAction() const { return fStoreAction; }
    void setStoreAction(StoreAction action) { fStoreAction = action; }

private:
    Texture* fTexture = nullptr;
    // Don't-care by default, so an attachment whose load action is never set starts the pass with
    // the poison pattern instead of its earlier contents.
    LoadAction fLoadAction = LoadActionDontCare;
    // Store by default, so what the pass draws stays in the texture unless this is changed to
    // don't-care.
    StoreAction fStoreAction = StoreActionStore;
};

class RenderPassColorAttachmentDescriptor : public RenderPassAttachmentDescriptor
{
public:
    ClearColor clearColor() const { return fClearColor; }
    void setClearColor(ClearColor color) { fClearColor = color; }

private:
    // Opaque black: red, green and blue 0, alpha 1.
    ClearColor fClearColor{0, 0, 0, 1};
};

class RenderPassDepthAttachmentDescriptor : public RenderPassAttachmentDescriptor
{
public:
    double clearDepth() const { return fClearDepth; }
    void setClearDepth(double depth) { fClearDepth = depth; }

private:
    // 1.0, the far end of the default viewport depth range (znear 0, zfar 1).
    double fClearDepth = 1.0;
};

class RenderPassStencilAttachmentDescriptor : public RenderPassAttachmentDescriptor
{
public:
    uint32_t clearStencil() const { return fClearStencil; }
    void setClearStencil(uint32_t stencil) { fClearStencil = stencil; }

private:
    uint32_t fClearStencil = 0;
};

// The colour attachments by index; the software device has index 0 only (NULL for others).
class RenderPassColorAttachmentDescriptorArray
{
public:
    RenderPassColorAttachmentDescriptor* object(unsigned long index);
    const RenderPassColorAttachmentDescriptor* object(unsigned long index) const;
    // Forwards to object, so any index other than 0 also gives null here.
    RenderPassColorAttachmentDescriptor* operator[](unsigned long index) { return object(index); }
    const RenderPassColorAttachmentDescriptor* operator[](unsigned long index) const { return object(index); }

private:
    // The only slot; no storage exists for other indices.
    RenderPassColorAttachmentDescriptor fAttachment;
};

class RenderPassDescriptor : public NS::Object
{
public:
    // A new descriptor, autoreleased.
    static RenderPassDescriptor* renderPassDescriptor();

    // These point into the descriptor itself and are never released separately.
    RenderPassColorAttachmentDescriptorArray* colorAttachments() { return &fColorAttachments; }
    const RenderPassColorAttachmentDescriptorArray* colorAttachments() const { return &fColorAttachments; }
    RenderPassDepthAttachmentDescriptor* depthAttachment() { return &fDepthAttachment; }
    const RenderPassDepthAttachmentDescriptor* depthAttachment() const { return &fDepthAttachment; }
    RenderPassStencilAttachmentDescriptor* stencilAttachment() { return &fStencilAttachment; }
    const RenderPassStencilAttachmentDescriptor* stencilAttachment() const { return &fStencilAttachment; }

protected:
    // With a protected destructor and a private constructor, descriptors come only from
    // renderPassDescriptor and end through NS::Object's reference counting, never on the stack or
    // by delete.
    ~RenderPassDescriptor() override = default;

private:
    RenderPassDescriptor() = default;

    RenderPassColorAttachmentDescriptorArray fColorAttachments;
    RenderPassDepthAttachmentDescriptor fDepthAttachment;
    RenderPassStencilAttachmentDescriptor fStencilAttachment;
};

} // namespace MTL
