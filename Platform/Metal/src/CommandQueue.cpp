/*
 * Creates command buffers for the software queue.
 */
#include "CommandQueue.h"

#include "CommandBuffer.h"

namespace MetalPlatform {

MTL::CommandBuffer* SoftwareCommandQueue::commandBuffer()
{
    // The buffer retains this queue and is returned autoreleased.
    auto* buffer = new SoftwareCommandBuffer(this);
    buffer->autorelease();
    return buffer;
}

} // namespace MetalPlatform
