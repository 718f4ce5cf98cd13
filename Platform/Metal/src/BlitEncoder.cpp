/*
 * Emulates blit commands in software: each call opens on the recording, logs an event line,
 * validates its arguments, and only then queues a step that runs on the executor thread when the
 * command buffer executes. A call that fails validation reports a violation and queues nothing,
 * but its event line stays in the log. Steps capture the buffer storage or retained textures, so
 * the bytes stay alive until the step runs even if the caller releases the resource. Memory is
 * touched only on the GPU side of storage and planes, and copies move whole rows with copyPlane.
 */
#include "BlitEncoder.h"

#include "Buffer.h"
#include "Texture.h"
#include "Validation.h"

#include <cstring>

namespace MetalPlatform {
namespace {

// Formats an origin and size as "(x, y, w × h)"; origin (2, 3) with size 4×5 gives "(2, 3, 4 ×
// 5)". A destination is passed an empty size, so it prints "0 × 0".
std::string regionText(MTL::Origin origin, MTL::Size size)
{
    return "(" + std::to_string(origin.x) + ", " + std::to_string(origin.y) + ", " +
           std::to_string(size.width) + " × " + std::to_string(size.height) + ")";
}

bool regionInside(const MTL::Texture* texture, MTL::Origin origin, MTL::Size size)
{
    // Each origin is checked before it is subtracted, so width - origin.x cannot wrap around. For
    // a width of 8 and origin.x 6, a width of 2 fits and 3 does not; an empty region starting
    // exactly at the edge counts as inside.
    return origin.x <= texture->width() && size.width <= texture->width() - origin.x &&
           origin.y <= texture->height() && size.height <= texture->height() - origin.y;
}

// A texture a blit reads or writes: framebufferOnly ones cannot be.
bool blittable(const MTL::Texture* texture)
{
    // Reports the texture and answers false, which makes the caller drop the whole command.
    if (texture->framebufferOnly()) {
        reportViolation(Rule::framebufferOnly, "blit of framebufferOnly " + describeResource(texture));
        return false;
    }
    return true;
}

// Copies rows of a plane, `pixelSize` bytes per pixel.
void copyPlane(const PlaneMemory& source, MTL::Origin sourceOrigin, MTL::Size size, uint8_t* destination,
               size_t destinationBytesPerRow, size_t pixelSize)
{
    // Goes row by row because source and destination can have different row pitches; a height of 0
    // copies nothing.
    for (size_t row = 0; row < size.height; ++row) {
        std::memcpy(destination + row * destinationBytesPerRow,
                    source.gpuRow(sourceOrigin.y + row) + sourceOrigin.x * pixelSize, size.width * pixelSize);
    }
}

} // namespace

void BlitEncoder::fillBuffer(MTL::Buffer* buffer, NS::Range range, uint8_t value)
{
    // A closed or already ended recording rejects the call before anything is logged.
    if (!fRecording.open("fillBuffer")) {
        return;
    }
    // Logged before validation, so a rejected fill still shows in the command log.
    fRecording.event("fillBuffer " + describeResource(buffer) +
                     " location=" + std::to_string(range.location) +
                     " length=" + std::to_string(range.length) + " value=" + std::to_string(value));
    // The first test catches location + length wrapping around. With a 16-byte buffer, location 8
    // and length 8 pass, while length 9 is rejected.
    if (range.location + range.length < range.location || range.location + range.length > buffer->length()) {
        reportViolation(Rule::blitBounds, "fillBuffer range outside " + describeResource(buffer));
        return;
    }
    // The memset happens at execution, not now, and only on the GPU side; the CPU side sees it
    // after synchronizeResource.
    fRecording.step([storage = static_cast<SoftwareBuffer*>(buffer)->storage(), range, value] {
        std::memset(storage->gpu() + range.location, value, range.length);
    });
}

void BlitEncoder::synchronizeResource(MTL::Resource* resource)
{
    if (!fRecording.open("synchronizeResource")) {
        return;
    }
    fRecording.event("synchronizeResource " + describeResource(resource));
    // Buffers copy their GPU bytes back to the CPU side when the step runs. Textures are retained
    // until then and synchronize themselves. Any other resource is logged but gets no step.
    if (auto* buffer = dynamic_cast<SoftwareBuffer*>(resource)) {
        fRecording.step([storage = buffer->storage()] { storage->copyToCPU(); });
    } else if (auto* texture = dynamic_cast<SoftwareTexture*>(resource)) {
        fRecording.step([kept = Retained<SoftwareTexture>(texture)] { kept->synchronize(); });
    }
}

// Slices and levels are accepted and ignored; only the main plane, and the stencil plane when
// present, of a single image are copied.
void BlitEncoder::copyFromTexture(MTL::Texture* sourceTexture, unsigned long, unsigned long,
                                  MTL::Origin sourceOrigin, MTL::Size sourceSize,
                                  MTL::Texture* destinationTexture, unsigned long, unsigned long,
                                  MTL::Origin destinationOrigin)
{
    if (!fRecording.open("copyFromTexture")) {
        return;
    }
    fRecording.event("copyFromTexture " + describeResource(sourceTexture) + " " +
                     regionText(sourceOrigin, sourceSize) + " toTexture " +
                     describeResource(destinationTexture) + " at " + regionText(destinationOrigin, {}));
    if (!blittable(sourceTexture) || !blittable(destinationTexture)) {
        return;
    }
    // Formats must match exactly because the copy moves raw bytes without conversion.
    if (sourceTexture->pixelFormat() != destinationTexture->pixelFormat()) {
        reportViolation(Rule::blitFormats, "copyFromTexture between formats " +
                                               std::to_string(sourceTexture->pixelFormat()) + " and " +
                                               std::to_string(destinationTexture->pixelFormat()));
        return;
    }
    // Both regions use sourceSize, since the destination only gives an origin.
    if (!regionInside(sourceTexture, sourceOrigin, sourceSize) ||
        !regionInside(destinationTexture, destinationOrigin, sourceSize)) {
        reportViolation(Rule::blitBounds, "copyFromTexture region outside a texture");
        return;
    }
    // Registers the destination so the command buffer's writes() reports it, and keeps the texture
    // alive until the buffer goes.
    fRecording.writes(destinationTexture);
    fRecording.step(
        [source = Retained<SoftwareTexture>(static_cast<SoftwareTexture*>(sourceTexture)),
         destination = Retained<SoftwareTexture>(static_cast<SoftwareTexture*>(destinationTexture)),
         sourceOrigin, sourceSize, destinationOrigin] {
            // The main plane is copied at 4 bytes per pixel, so the destination pointer advances
            // by destinationOrigin.x * 4.
            const PlaneMemory& target = destination->mainPlane();
            copyPlane(source->mainPlane(), sourceOrigin, sourceSize,
                      target.gpuRow(destinationOrigin.y) + destinationOrigin.x * 4, target.bytesPerRow, 4);
            // The stencil plane is copied at 1 byte per pixel, and only when the source has
            // stencil storage.
            if (source->stencilPlane().storage) {
                const PlaneMemory& stencil = destination->stencilPlane();
                copyPlane(source->stencilPlane(), sourceOrigin, sourceSize,
                          stencil.gpuRow(destinationOrigin.y) + destinationOrigin.x, stencil.bytesPerRow, 1);
            }
        });
}

// Slices, levels and destinationBytesPerImage are only logged; a single 2D image is copied into
// the buffer.
void BlitEncoder::copyFromTexture(MTL::Texture* sourceTexture, unsigned long, unsigned long,
                                  MTL::Origin sourceOrigin, MTL::Size sourceSize,
                                  MTL::Buffer* destinationBuffer, unsigned long destinationOffset,
                                  unsigned long destinationBytesPerRow,
                                  unsigned long destinationBytesPerImage)
{
    if (!fRecording.open("copyFromTexture")) {
        return;
    }
    fRecording.event("copyFromTexture " + describeResource(sourceTexture) + " " +
                     regionText(sourceOrigin, sourceSize) + " toBuffer " +
                     describeResource(destinationBuffer) + " offset=" + std::to_string(destinationOffset) +
                     " bytesPerRow=" + std::to_string(destinationBytesPerRow) +
                     " bytesPerImage=" + std::to_string(destinationBytesPerImage));
    if (!blittable(sourceTexture)) {
        return;
    }
    // Only BGRA8Unorm is accepted, so each row is exactly width * 4 bytes.
    if (sourceTexture->pixelFormat() != MTL::PixelFormatBGRA8Unorm) {
        reportViolation(Rule::blitFormats, "copyFromTexture to a buffer needs BGRA8Unorm");
        return;
    }
    const unsigned long rowBytes = sourceSize.width * 4;
    // The last row must end inside the buffer. For a width of 10 (40 bytes a row), a height of 3,
    // a pitch of 64 and an offset of 16, the end is 16 + 2 * 64 + 40 = 184, which must not exceed
    // length(). An empty height always fits.
    const bool fits = sourceSize.height == 0 ||
                      (destinationBytesPerRow >= rowBytes &&
                       destinationOffset + (sourceSize.height - 1) * destinationBytesPerRow + rowBytes <=
                           destinationBuffer->length());
    if (!regionInside(sourceTexture, sourceOrigin, sourceSize) || !fits) {
        reportViolation(Rule::blitBounds, "copyFromTexture region outside the texture or the buffer");
        return;
    }
    // The buffer is not registered with writes(), since writes() tracks textures only.
    fRecording.step([source = Retained<SoftwareTexture>(static_cast<SoftwareTexture*>(sourceTexture)),
                     storage = static_cast<SoftwareBuffer*>(destinationBuffer)->storage(), sourceOrigin,
                     sourceSize, destinationOffset, destinationBytesPerRow] {
        copyPlane(source->mainPlane(), sourceOrigin, sourceSize, storage->gpu() + destinationOffset,
                  destinationBytesPerRow, 4);
    });
}

} // namespace MetalPlatform
