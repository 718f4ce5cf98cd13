#include "SystemDevice.h"

#include "Device.h"

#include <mutex>

namespace MetalPlatform {

std::atomic<bool> gNoSystemDevice{false};

namespace {

std::mutex gSystemDeviceMutex;
// Made on first use and kept for the life of the process, as the system keeps its devices.
MTL::Device* gSystemDevice = nullptr;

MTL::Device* systemDeviceLocked()
{
    if (gSystemDevice == nullptr) {
        gSystemDevice = new SoftwareDevice(DeviceConfiguration{});
    }
    return gSystemDevice;
}

} // namespace

MTL::Device* replaceSystemDevice(MTL::Device* device)
{
    std::lock_guard lock(gSystemDeviceMutex);
    MTL::Device* previous = systemDeviceLocked();
    gSystemDevice = device;
    return previous;
}

} // namespace MetalPlatform

MTL::Device* MTLCreateSystemDefaultDevice()
{
    if (MetalPlatform::gNoSystemDevice.load()) {
        return nullptr;
    }
    std::lock_guard lock(MetalPlatform::gSystemDeviceMutex);
    return static_cast<MTL::Device*>(MetalPlatform::systemDeviceLocked()->retain());
}
