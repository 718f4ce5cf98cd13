/*
 * Backs a Metal buffer with a Storage object that has separate CPU and GPU copies of the bytes.
 * contents() exposes the CPU side, didModifyRange pushes CPU bytes to the GPU side, and blits work
 * on the GPU side. Linear textures made from the buffer share the same Storage, so writes through
 * either view reach the same bytes.
 */
#include "Buffer.h"

#include "CommandLog.h"
#include "Device.h"
#include "Texture.h"
#include "Validation.h"

#include <Metal/MTLTexture.h>

#include <cstdio>

namespace MetalPlatform {

SoftwareBuffer::SoftwareBuffer(SoftwareDevice* device, std::shared_ptr<Storage> storage)
    : fDevice(device), fStorage(std::move(storage))
{}

MTL::ResourceOptions SoftwareBuffer::resourceOptions() const
{
    // The storage mode is moved to the bit position Metal uses for it inside resource options.
    return static_cast<MTL::ResourceOptions>(fStorage->mode() << MTL::ResourceStorageModeShift);
}

MTL::Device* SoftwareBuffer::device() const
{
    return fDevice.get();
}

void SoftwareBuffer::didModifyRange(NS::Range range)
{
    // Logged as a resource event, since this call happens outside any command buffer.
    recordResourceEvent("didModifyRange " + describeResource(this) + " location=" +
                        std::to_string(range.location) + " length=" + std::to_string(range.length));
    // The first test catches location + length wrapping around.
    if (range.location + range.length < range.location ||
        range.location + range.length > fStorage->length()) {
        reportViolation(Rule::blitBounds, "didModifyRange past the end of " + describeResource(this));
    }
    fStorage->copyToGPU(range.location, range.length);
}

MTL::Texture* SoftwareBuffer::newTextureWithDescriptor(const MTL::TextureDescriptor* descriptor,
                                                       unsigned long offset, unsigned long bytesPerRow)
{
    const unsigned long alignment =
        fDevice->minimumLinearTextureAlignmentForPixelFormat(descriptor->pixelFormat());
    if (descriptor->pixelFormat() != MTL::PixelFormatBGRA8Unorm) {
        reportViolation(Rule::pipelineFormats, "a linear texture must be BGRA8Unorm");
        return nullptr;
    }
    // The row pitch must also hold a full row of width * 4 bytes; a pitch of 48 for a width of 16
    // (64 bytes) is rejected even when aligned.
    if (offset % alignment != 0 || bytesPerRow % alignment != 0 || bytesPerRow < descriptor->width() * 4) {
        reportViolation(Rule::alignment, "linear texture offset " + std::to_string(offset) +
                                             " or row pitch " + std::to_string(bytesPerRow) +
                                             " not aligned to " + std::to_string(alignment) +
                                             " or too short");
        return nullptr;
    }
    const unsigned long height = descriptor->height();
    // The last row must end inside the storage. With a width of 16, a height of 4, a pitch of 64
    // and an offset of 0, the end is 0 + 3 * 64 + 64 = 256. A zero width or height is rejected
    // outright.
    if (descriptor->width() == 0 || height == 0 ||
        offset + (height - 1) * bytesPerRow + descriptor->width() * 4 > fStorage->length()) {
        reportViolation(Rule::blitBounds,
                        "linear texture rows reach past the end of " + describeResource(this));
        return nullptr;
    }
    // The texture shares fStorage instead of copying it, so the buffer's bytes and the texture's
    // pixels stay the same memory.
    return SoftwareTexture::makeLinear(fDevice.get(), *descriptor, fStorage, offset, bytesPerRow);
}

std::string describeResource(const MTL::Resource* resource)
{
    if (resource == nullptr) {
        return "nil";
    }
    // Labelled resources appear as their quoted label; others appear as their address printed by
    // %p, and null appears as "nil".
    if (resource->label()) {
        return "\"" + NS::UTF8String(resource->label()) + "\"";
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(resource));
    return address;
}

} // namespace MetalPlatform
