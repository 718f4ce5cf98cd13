#pragma once

// Writes textures into an argument buffer: setTexture writes the texture's 8-byte handle at byte
// 8 × index of the buffer, from the offset set with setArgumentBuffer. A fragment function resolves
// a handle through the executor, which reports a stale handle, a slot beyond the function's declared
// count and a texture not made resident with useResource as validation errors.

#include <Foundation/NSObject.h>

namespace MTL {

class Buffer;
class Device;
class Texture;

class ArgumentEncoder : public NS::Object
{
public:
    virtual Device* device() const = 0;
    // In bytes: 8 × 1024, whatever the device's tier.
    virtual unsigned long encodedLength() const = 0;
    // The buffer is not retained; it must outlive the encoding.
    virtual void setArgumentBuffer(Buffer* buffer, unsigned long offset) = 0;
    // Writes into the buffer's CPU copy (its GPU copy for private storage).
    virtual void setTexture(Texture* texture, unsigned long index) = 0;
};

} // namespace MTL
