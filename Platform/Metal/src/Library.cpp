/*
 * Serves default libraries. newDefaultLibraryWithBundle gets the function records registered under
 * the bundle identifier, and SoftwareLibrary keeps that list. newFunctionWithName returns a
 * SoftwareFunction that points to one record while sharing ownership of the whole list. A fragment
 * function with argument texture slots hands out a SoftwareArgumentEncoder, which writes 8-byte
 * texture handles into a buffer. FailureInjection can hide libraries and functions as if they were
 * not there.
 */
#include "Library.h"

#include "Buffer.h"
#include "Device.h"
#include "FailureInjection.h"
#include "Texture.h"
#include "Validation.h"

#include <Foundation/NSBundle.h>

#include <cstring>

namespace MetalPlatform {

SoftwareLibrary::SoftwareLibrary(MTL::Device* device,
                                 std::shared_ptr<const std::vector<FunctionRecord>> functions)
    : fDevice(device), fFunctions(std::move(functions))
{}

MTL::Function* SoftwareLibrary::newFunctionWithName(NS::String name)
{
    const std::string wanted = NS::UTF8String(name);
    // A hidden function gets null before the records are searched.
    if (FailureInjection::functionHidden(wanted)) {
        return nullptr;
    }
    // The first record with the name is used, so later duplicates are never returned.
    for (const FunctionRecord& record : *fFunctions) {
        if (record.name == wanted) {
            // The record lives as long as the library's function list does.
            return new SoftwareFunction(fDevice.get(),
                                        std::shared_ptr<const FunctionRecord>(fFunctions, &record));
        }
    }
    return nullptr;
}

SoftwareFunction::SoftwareFunction(MTL::Device* device, std::shared_ptr<const FunctionRecord> record)
    : fDevice(device), fRecord(std::move(record))
{
    // The created string is given to the Label, which retains it, and the creation reference is
    // then dropped, leaving the Label as its only owner.
    NS::String name = NS::createStringWithUTF8(fRecord->name);
    fName.set(name);
    CFRelease(name);
}

MTL::FunctionType SoftwareFunction::functionType() const
{
    return fRecord->kind == FunctionKind::vertex ? MTL::FunctionTypeVertex : MTL::FunctionTypeFragment;
}

MTL::ArgumentEncoder* SoftwareFunction::newArgumentEncoderWithBufferIndex(unsigned long bufferIndex)
{
    // Only buffer index 0 of a fragment function that declares argument texture slots gets an
    // encoder.
    if (bufferIndex != 0 || fRecord->kind != FunctionKind::fragment || fRecord->argumentTextureSlots == 0) {
        return nullptr;
    }
    return new SoftwareArgumentEncoder(fDevice.get());
}

void SoftwareArgumentEncoder::setArgumentBuffer(MTL::Buffer* buffer, unsigned long offset)
{
    fBuffer = buffer;
    fOffset = offset;
}

void SoftwareArgumentEncoder::setTexture(MTL::Texture* texture, unsigned long index)
{
    // Example: at offset 16, index 3 needs 16 + 4 × 8 = 48 bytes, so a 40-byte buffer is reported.
    // The call is also reported before any setArgumentBuffer.
    if (fBuffer == nullptr || index >= kArgumentSlots ||
        fOffset + (index + 1) * kHandleSize > fBuffer->length()) {
        reportViolation(Rule::argumentSlot,
                        "setTexture at index " + std::to_string(index) + " outside the argument buffer");
        return;
    }
    // A null texture writes handle 0.
    const uint64_t handle = texture ? static_cast<SoftwareTexture*>(texture)->handle() : 0;
    const std::shared_ptr<Storage>& storage = static_cast<SoftwareBuffer*>(fBuffer)->storage();
    // The handle goes into the CPU copy when the storage has one, otherwise into the GPU bytes.
    uint8_t* bytes = storage->cpu() ? storage->cpu() : storage->gpu();
    std::memcpy(bytes + fOffset + index * kHandleSize, &handle, kHandleSize);
}

MTL::Library* SoftwareDevice::newDefaultLibraryWithBundle(NS::Bundle* bundle, NS::Error* error)
{
    const std::string identifier = bundle ? NS::UTF8String(bundle->bundleIdentifier()) : std::string();
    auto functions = registeredDefaultLibrary(identifier);
    // A missing library and a hidden one give the same error; the error is stored only when the
    // caller passes somewhere to put it.
    if (!functions || FailureInjection::libraryHidden(identifier)) {
        if (error) {
            *error =
                newError("MTLLibraryErrorDomain", 6, "no default library in bundle \"" + identifier + "\"");
        }
        return nullptr;
    }
    return new SoftwareLibrary(this, std::move(functions));
}

} // namespace MetalPlatform
