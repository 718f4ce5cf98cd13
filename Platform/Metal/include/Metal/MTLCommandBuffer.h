#pragma once

// A command buffer records encoders; commit hands it to its queue, which executes the buffers in
// commit order on an executor thread. Once executed, the buffer is complete: its completed handlers
// run in the order they were added, on a completion thread that is never the committing thread,
// buffer after buffer in completion order. A buffer released without commit runs nothing.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <functional>

namespace MTL {

class BlitCommandEncoder;
class CommandQueue;
class RenderCommandEncoder;
class RenderPassDescriptor;

class CommandBuffer : public NS::Object
{
public:
    using Handler = std::function<void(CommandBuffer*)>;

    virtual NS::String label() const = 0;
    virtual void setLabel(NS::String label) = 0;
    virtual CommandQueue* commandQueue() const = 0;

    // Autoreleased encoders; nil (reported) while another encoder of the buffer is open or after
    // commit.
    virtual RenderCommandEncoder*
    renderCommandEncoderWithDescriptor(const RenderPassDescriptor* descriptor) = 0;
    virtual BlitCommandEncoder* blitCommandEncoder() = 0;

    // Before commit only; a handler added later is reported and never runs.
    virtual void addCompletedHandler(Handler handler) = 0;
    // Once; a second commit, or a commit with an encoder open, is reported and ignored.
    virtual void commit() = 0;
    // Returns once the buffer is scheduled for execution, without waiting for its completion.
    virtual void waitUntilScheduled() = 0;
};

} // namespace MTL
