/*
 * Declares the settings a render pipeline is built from and the state object a device makes from
 * them. A RenderPipelineDescriptor holds a label, the vertex and fragment functions, the depth and
 * stencil formats, and one embedded colour-attachment descriptor that carries the format, blend
 * and write mask. MTL::Device's newRenderPipelineStateWithDescriptor turns a descriptor into a
 * RenderPipelineState, which keeps its own copy of it. A descriptor comes from alloc followed by
 * init and is owned by the caller. It retains the functions it is given, and copy yields an
 * independent descriptor with its own references.
 */
#pragma once

// Render pipeline states: the shader functions, the blend and the attachment formats. A state keeps
// a copy of the descriptor it was made from.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>
#include <Metal/MTLPixelFormat.h>

namespace MTL {

class Device;
class Function;

enum BlendFactor : unsigned long
{
    BlendFactorZero = 0,
    BlendFactorOne = 1,
    BlendFactorSourceColor = 2,
    BlendFactorOneMinusSourceColor = 3,
    BlendFactorSourceAlpha = 4,
    BlendFactorOneMinusSourceAlpha = 5,
    BlendFactorDestinationColor = 6,
    BlendFactorOneMinusDestinationColor = 7,
    BlendFactorDestinationAlpha = 8,
    BlendFactorOneMinusDestinationAlpha = 9,
};

enum BlendOperation : unsigned long
{
    BlendOperationAdd = 0,
    BlendOperationSubtract = 1,
    BlendOperationReverseSubtract = 2,
    BlendOperationMin = 3,
    BlendOperationMax = 4,
};

// Bit flags that combine with bitwise or: All is 8 | 4 | 2 | 1 = 0xF, and red with alpha only is 8
// | 1 = 9.
enum ColorWriteMask : unsigned long
{
    ColorWriteMaskNone = 0,
    ColorWriteMaskAlpha = 1,
    ColorWriteMaskBlue = 2,
    ColorWriteMaskGreen = 4,
    ColorWriteMaskRed = 8,
    ColorWriteMaskAll = 0xF,
};

enum PrimitiveType : unsigned long
{
    PrimitiveTypePoint = 0,
    PrimitiveTypeLine = 1,
    PrimitiveTypeLineStrip = 2,
    PrimitiveTypeTriangle = 3,
    PrimitiveTypeTriangleStrip = 4,
};

// With the defaults (blending off; source factors one, destination factors zero, add), source × 1
// + destination × 0 leaves just the fragment colour, the same as blending off.
class RenderPipelineColorAttachmentDescriptor
{
public:
    PixelFormat pixelFormat() const { return fPixelFormat; }
    void setPixelFormat(PixelFormat format) { fPixelFormat = format; }
    bool isBlendingEnabled() const { return fBlendingEnabled; }
    void setBlendingEnabled(bool enabled) { fBlendingEnabled = enabled; }
    BlendOperation rgbBlendOperation() const { return fRgbBlendOperation; }
    void setRgbBlendOperation(BlendOperation operation) { fRgbBlendOperation = operation; }
    BlendOperation alphaBlendOperation() const { return fAlphaBlendOperation; }
    void setAlphaBlendOperation(BlendOperation operation) { fAlphaBlendOperation = operation; }
    BlendFactor sourceRGBBlendFactor() const { return fSourceRGBBlendFactor; }
    void setSourceRGBBlendFactor(BlendFactor factor) { fSourceRGBBlendFactor = factor; }
    BlendFactor destinationRGBBlendFactor() const { return fDestinationRGBBlendFactor; }
    void setDestinationRGBBlendFactor(BlendFactor factor) { fDestinationRGBBlendFactor = factor; }
    BlendFactor sourceAlphaBlendFactor() const { return fSourceAlphaBlendFactor; }
    void setSourceAlphaBlendFactor(BlendFactor factor) { fSourceAlphaBlendFactor = factor; }
    BlendFactor destinationAlphaBlendFactor() const { return fDestinationAlphaBlendFactor; }
    void setDestinationAlphaBlendFactor(BlendFactor factor) { fDestinationAlphaBlendFactor = factor; }
    ColorWriteMask writeMask() const { return fWriteMask; }
    void setWriteMask(ColorWriteMask mask) { fWriteMask = mask; }

private:
    // Left invalid, this does not match a BGRA8Unorm colour attachment, and the encoder reports
    // that mismatch as a validation error.
    PixelFormat fPixelFormat = PixelFormatInvalid;
    bool fBlendingEnabled = false;
    BlendOperation fRgbBlendOperation = BlendOperationAdd;
    BlendOperation fAlphaBlendOperation = BlendOperationAdd;
    BlendFactor fSourceRGBBlendFactor = BlendFactorOne;
    BlendFactor fDestinationRGBBlendFactor = BlendFactorZero;
    BlendFactor fSourceAlphaBlendFactor = BlendFactorOne;
    BlendFactor fDestinationAlphaBlendFactor = BlendFactorZero;
    // All four channels are written unless a narrower mask is set.
    ColorWriteMask fWriteMask = ColorWriteMaskAll;
};

// The colour attachments by index; the software device has index 0 only (NULL for others).
class RenderPipelineColorAttachmentDescriptorArray
{
public:
    RenderPipelineColorAttachmentDescriptor* object(unsigned long index);
    const RenderPipelineColorAttachmentDescriptor* object(unsigned long index) const;
    RenderPipelineColorAttachmentDescriptor* operator[](unsigned long index) { return object(index); }
    const RenderPipelineColorAttachmentDescriptor* operator[](unsigned long index) const
    {
        return object(index);
    }

private:
    // The single slot, returned for index 0 only.
    RenderPipelineColorAttachmentDescriptor fAttachment;
};

class RenderPipelineDescriptor : public NS::Object
{
public:
    // The caller owns the result.
    static RenderPipelineDescriptor* alloc();
    RenderPipelineDescriptor* init();
    // A copy with its own references, owned by the caller.
    RenderPipelineDescriptor* copy() const;

    NS::String label() const { return fLabel; }
    void setLabel(NS::String label);
    // Retained by the descriptor.
    Function* vertexFunction() const { return fVertexFunction; }
    // The descriptor retains the function. Pipeline creation fails with an error when no vertex
    // function is set or when the one set is not of the vertex kind.
    void setVertexFunction(Function* function);
    Function* fragmentFunction() const { return fFragmentFunction; }
    // Creation also fails when the function set here is not of the fragment kind.
    void setFragmentFunction(Function* function);
    RenderPipelineColorAttachmentDescriptorArray* colorAttachments() { return &fColorAttachments; }
    const RenderPipelineColorAttachmentDescriptorArray* colorAttachments() const
    {
        return &fColorAttachments;
    }
    // Depth32Float_Stencil8 is the only depth format defined; it keeps its depth and stencil in
    // two planes of one texture.
    PixelFormat depthAttachmentPixelFormat() const { return fDepthAttachmentPixelFormat; }
    void setDepthAttachmentPixelFormat(PixelFormat format) { fDepthAttachmentPixelFormat = format; }
    PixelFormat stencilAttachmentPixelFormat() const { return fStencilAttachmentPixelFormat; }
    void setStencilAttachmentPixelFormat(PixelFormat format) { fStencilAttachmentPixelFormat = format; }

protected:
    // The protected destructor and private constructor leave alloc and copy as the only ways to
    // create a descriptor; reference counting ends it.
    ~RenderPipelineDescriptor() override;

private:
    RenderPipelineDescriptor() = default;

    // Null until setLabel is called.
    NS::String fLabel = nullptr;
    Function* fVertexFunction = nullptr;
    Function* fFragmentFunction = nullptr;
    RenderPipelineColorAttachmentDescriptorArray fColorAttachments;
    PixelFormat fDepthAttachmentPixelFormat = PixelFormatInvalid;
    PixelFormat fStencilAttachmentPixelFormat = PixelFormatInvalid;
};

// An immutable result of the device. Its descriptor copy supplies the formats that validation
// compares with the pass's attachments.
class RenderPipelineState : public NS::Object
{
public:
    virtual NS::String label() const = 0;
    virtual Device* device() const = 0;
    // The copy of the descriptor the state was made from, owned by the state.
    virtual const RenderPipelineDescriptor* descriptor() const = 0;
};

} // namespace MTL
