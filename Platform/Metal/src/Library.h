/*
 * Declares the library, function and argument encoder types. Each holds its device through
 * Retained, and a function shares ownership of its library's record list, so a function outlives
 * its library safely. Destructors are protected, so outside code cannot delete these objects
 * directly.
 */
#pragma once

#include "Label.h"
#include "Retained.h"

#include <Metal/MTLArgumentEncoder.h>
#include <Metal/MTLDevice.h>
#include <Metal/MTLLibrary.h>
#include <Metal/platform/Shading.h>

#include <memory>
#include <vector>

namespace MetalPlatform {

// Bytes per texture handle in an argument buffer, and the slots every encoder spans.
inline constexpr unsigned long kHandleSize = 8;
// Every encoder reports kHandleSize × kArgumentSlots = 8192 bytes, whatever the function declares.
inline constexpr unsigned long kArgumentSlots = 1024;

class SoftwareLibrary final : public MTL::Library
{
public:
    SoftwareLibrary(MTL::Device* device, std::shared_ptr<const std::vector<FunctionRecord>> functions);

    MTL::Device* device() const override { return fDevice.get(); }
    MTL::Function* newFunctionWithName(NS::String name) override;

protected:
    ~SoftwareLibrary() override = default;

private:
    Retained<MTL::Device> fDevice;
    // Shared with the registry; registering a new list under the same identifier does not change a
    // library that already exists.
    std::shared_ptr<const std::vector<FunctionRecord>> fFunctions;
};

class SoftwareFunction final : public MTL::Function
{
public:
    SoftwareFunction(MTL::Device* device, std::shared_ptr<const FunctionRecord> record);

    NS::String name() const override { return fName.get(); }
    MTL::FunctionType functionType() const override;
    MTL::Device* device() const override { return fDevice.get(); }
    MTL::ArgumentEncoder* newArgumentEncoderWithBufferIndex(unsigned long bufferIndex) override;

    // Shares ownership with the library's list, so the record stays valid after the library is
    // gone.
    const std::shared_ptr<const FunctionRecord>& record() const { return fRecord; }

protected:
    ~SoftwareFunction() override = default;

private:
    Retained<MTL::Device> fDevice;
    std::shared_ptr<const FunctionRecord> fRecord;
    Label fName;
};

class SoftwareArgumentEncoder final : public MTL::ArgumentEncoder
{
public:
    explicit SoftwareArgumentEncoder(MTL::Device* device) : fDevice(device) {}

    MTL::Device* device() const override { return fDevice.get(); }
    unsigned long encodedLength() const override { return kHandleSize * kArgumentSlots; }
    void setArgumentBuffer(MTL::Buffer* buffer, unsigned long offset) override;
    void setTexture(MTL::Texture* texture, unsigned long index) override;

protected:
    ~SoftwareArgumentEncoder() override = default;

private:
    Retained<MTL::Device> fDevice;
    // Held as a plain pointer without a reference, so the buffer must outlive the calls to
    // setTexture.
    MTL::Buffer* fBuffer = nullptr;
    unsigned long fOffset = 0;
};

} // namespace MetalPlatform
