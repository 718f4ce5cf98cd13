#pragma once

#include <Metal/platform/DeviceConfiguration.h>

#include <atomic>

namespace MTL {
class Device;
}

namespace MetalPlatform {

// While set, the system has no device.
extern std::atomic<bool> gNoSystemDevice;

// Makes the device MTLCreateSystemDefaultDevice answers from now on (the first call makes one of
// the default configuration). Answers the device it replaces, whose reference passes to the caller.
MTL::Device* replaceSystemDevice(MTL::Device* device);

} // namespace MetalPlatform
