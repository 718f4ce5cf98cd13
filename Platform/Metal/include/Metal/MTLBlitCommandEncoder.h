#pragma once

// Records copies between resources; they run when the command buffer executes. A region outside a
// texture or buffer, textures of different formats and framebufferOnly textures are reported as
// validation errors and the copy is skipped.

#include <Foundation/NSRange.h>
#include <Metal/MTLCommandEncoder.h>
#include <Metal/MTLTypes.h>

#include <cstdint>

namespace MTL {

class Buffer;
class Resource;
class Texture;

class BlitCommandEncoder : public CommandEncoder
{
public:
    // The range in bytes.
    virtual void fillBuffer(Buffer* buffer, NS::Range range, uint8_t value) = 0;
    // Managed storage: copies the GPU copy to the CPU copy when the blit executes.
    virtual void synchronizeResource(Resource* resource) = 0;
    // BGRA8Unorm, or Depth32Float_Stencil8 with both planes.
    virtual void copyFromTexture(Texture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                                 Origin sourceOrigin, Size sourceSize, Texture* destinationTexture,
                                 unsigned long destinationSlice, unsigned long destinationLevel,
                                 Origin destinationOrigin) = 0;
    // BGRA8Unorm only: rows `destinationBytesPerRow` apart from `destinationOffset`.
    virtual void copyFromTexture(Texture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                                 Origin sourceOrigin, Size sourceSize, Buffer* destinationBuffer,
                                 unsigned long destinationOffset, unsigned long destinationBytesPerRow,
                                 unsigned long destinationBytesPerImage) = 0;
};

} // namespace MTL
