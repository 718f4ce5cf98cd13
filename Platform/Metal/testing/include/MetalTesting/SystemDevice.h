#pragma once

#include <Metal/platform/DeviceConfiguration.h>

namespace MTL {
class Device;
}

namespace MetalTesting {

using DeviceConfiguration = MetalPlatform::DeviceConfiguration;

// While one lives, MTLCreateSystemDefaultDevice answers NULL, as on a machine without a GPU.
class NoSystemDevice
{
public:
    NoSystemDevice();
    ~NoSystemDevice();
    NoSystemDevice(const NoSystemDevice&) = delete;
    NoSystemDevice& operator=(const NoSystemDevice&) = delete;
};

// While one lives, MTLCreateSystemDefaultDevice answers a device of this configuration; the device
// it answered before comes back afterwards.
class DefaultDevice
{
public:
    explicit DefaultDevice(const DeviceConfiguration& configuration);
    ~DefaultDevice();
    DefaultDevice(const DefaultDevice&) = delete;
    DefaultDevice& operator=(const DefaultDevice&) = delete;

private:
    MTL::Device* fPrevious;
};

// A new device of the configuration, owned by the caller.
MTL::Device* makeDevice(const DeviceConfiguration& configuration);

} // namespace MetalTesting
