/*
 * Declares the comparison and stencil-update enums, two descriptor classes holding a pass's depth
 * test and per-face stencil settings, and the abstract state a device builds from a descriptor.
 * Descriptors are made with alloc and init and cloned with copy; their constructors and
 * destructors are not public, so they live only by reference counting. The depth-stencil
 * descriptor holds a label and one stencil descriptor per face, which is why it alone declares its
 * destructor out of line, while a stencil descriptor holds plain values.
 */
#pragma once

// Depth-stencil states. A state keeps a copy of the descriptor it was made from.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <cstdint>

namespace MTL {

class Device;

// Each enumerator has an explicit value, so the numbers stay fixed wherever they are stored.
enum CompareFunction : unsigned long
{
    CompareFunctionNever = 0,
    CompareFunctionLess = 1,
    CompareFunctionEqual = 2,
    CompareFunctionLessEqual = 3,
    CompareFunctionGreater = 4,
    CompareFunctionNotEqual = 5,
    CompareFunctionGreaterEqual = 6,
    CompareFunctionAlways = 7,
};

enum StencilOperation : unsigned long
{
    StencilOperationKeep = 0,
    StencilOperationZero = 1,
    StencilOperationReplace = 2,
    StencilOperationIncrementClamp = 3,
    StencilOperationDecrementClamp = 4,
    StencilOperationInvert = 5,
    StencilOperationIncrementWrap = 6,
    StencilOperationDecrementWrap = 7,
};

class StencilDescriptor : public NS::Object
{
public:
    static StencilDescriptor* alloc();
    StencilDescriptor* init();
    StencilDescriptor* copy() const;

    CompareFunction stencilCompareFunction() const { return fCompare; }
    void setStencilCompareFunction(CompareFunction function) { fCompare = function; }
    StencilOperation stencilFailureOperation() const { return fFailure; }
    void setStencilFailureOperation(StencilOperation operation) { fFailure = operation; }
    StencilOperation depthFailureOperation() const { return fDepthFailure; }
    void setDepthFailureOperation(StencilOperation operation) { fDepthFailure = operation; }
    StencilOperation depthStencilPassOperation() const { return fDepthStencilPass; }
    void setDepthStencilPassOperation(StencilOperation operation) { fDepthStencilPass = operation; }
    uint32_t readMask() const { return fReadMask; }
    void setReadMask(uint32_t mask) { fReadMask = mask; }
    uint32_t writeMask() const { return fWriteMask; }
    void setWriteMask(uint32_t mask) { fWriteMask = mask; }

protected:
    ~StencilDescriptor() override = default;

private:
    StencilDescriptor() = default;

    // Defaults always pass and keep the stencil unchanged, with all eight mask bits set, so a
    // fresh descriptor leaves the stencil buffer as it was.
    CompareFunction fCompare = CompareFunctionAlways;
    StencilOperation fFailure = StencilOperationKeep;
    StencilOperation fDepthFailure = StencilOperationKeep;
    StencilOperation fDepthStencilPass = StencilOperationKeep;
    uint32_t fReadMask = 0xFF;
    uint32_t fWriteMask = 0xFF;
};

class DepthStencilDescriptor : public NS::Object
{
public:
    static DepthStencilDescriptor* alloc();
    // Each face gets its own default stencil descriptor.
    DepthStencilDescriptor* init();
    DepthStencilDescriptor* copy() const;

    NS::String label() const { return fLabel; }
    void setLabel(NS::String label);
    // Retained by the descriptor; setting one keeps a copy, as Metal does.
    StencilDescriptor* frontFaceStencil() const { return fFront; }
    // Takes a const descriptor and stores a copy, so later edits to the argument never reach this
    // descriptor.
    void setFrontFaceStencil(const StencilDescriptor* descriptor);
    StencilDescriptor* backFaceStencil() const { return fBack; }
    void setBackFaceStencil(const StencilDescriptor* descriptor);
    CompareFunction depthCompareFunction() const { return fDepthCompare; }
    void setDepthCompareFunction(CompareFunction function) { fDepthCompare = function; }
    bool isDepthWriteEnabled() const { return fDepthWriteEnabled; }
    void setDepthWriteEnabled(bool enabled) { fDepthWriteEnabled = enabled; }

protected:
    ~DepthStencilDescriptor() override;

private:
    DepthStencilDescriptor() = default;

    NS::String fLabel = nullptr;
    // Held by the descriptor; null until init gives each face its own default descriptor.
    StencilDescriptor* fFront = nullptr;
    StencilDescriptor* fBack = nullptr;
    // Defaults always pass the depth test with writes off, so a default descriptor changes no
    // depth values.
    CompareFunction fDepthCompare = CompareFunctionAlways;
    bool fDepthWriteEnabled = false;
};

class DepthStencilState : public NS::Object
{
public:
    virtual NS::String label() const = 0;
    virtual Device* device() const = 0;
    // The copy of the descriptor the state was made from, owned by the state.
    virtual const DepthStencilDescriptor* descriptor() const = 0;
};

} // namespace MTL
