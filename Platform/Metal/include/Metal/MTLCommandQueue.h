#pragma once

#include <Foundation/NSObject.h>

namespace MTL {

class CommandBuffer;
class Device;

// Executes its command buffers in commit order on the device's executor thread.
class CommandQueue : public NS::Object
{
public:
    // A new command buffer, autoreleased: the caller retains it to keep it past the pool.
    virtual CommandBuffer* commandBuffer() = 0;
    // Not retained for the caller.
    virtual Device* device() const = 0;
};

} // namespace MTL
