/*
 * Declares the software command queue, which retains its device and hands out command buffers; it
 * is freed only through release.
 */
#pragma once

#include "Retained.h"

#include <Metal/MTLCommandQueue.h>
#include <Metal/MTLDevice.h>

namespace MetalPlatform {

class SoftwareCommandQueue final : public MTL::CommandQueue
{
public:
    explicit SoftwareCommandQueue(MTL::Device* device) : fDevice(device) {}

    MTL::CommandBuffer* commandBuffer() override;
    MTL::Device* device() const override { return fDevice.get(); }

protected:
    ~SoftwareCommandQueue() override = default;

private:
    // Retained, so the device outlives the queue and every buffer made from it.
    Retained<MTL::Device> fDevice;
};

} // namespace MetalPlatform
