#pragma once

// Buffers: untyped bytes in one of the storage modes of MTLResource.h.

#include <Foundation/NSRange.h>
#include <Metal/MTLResource.h>

namespace MTL {

class Texture;
class TextureDescriptor;

class Buffer : public Resource
{
public:
    virtual unsigned long length() const = 0;
    // The CPU copy; NULL for private storage.
    virtual void* contents() const = 0;
    // Managed storage: copies the range (in bytes) of the CPU copy into the GPU copy. Ignored
    // elsewhere; a range past the end is reported and clamped.
    virtual void didModifyRange(NS::Range range) = 0;
    // A linear texture over the buffer's bytes, retained for the caller: row 0 at `offset`, rows
    // `bytesPerRow` apart. Both must be multiples of the device's linear alignment and the pitch at
    // least width × 4, the rows inside the buffer, the format BGRA8Unorm; otherwise nil (reported).
    virtual Texture* newTextureWithDescriptor(const TextureDescriptor* descriptor, unsigned long offset,
                                              unsigned long bytesPerRow) = 0;
};

} // namespace MTL
