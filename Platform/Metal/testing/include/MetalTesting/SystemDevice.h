#pragma once

namespace MetalTesting {

// While one lives, MTLCreateSystemDefaultDevice answers NULL, as on a machine without a GPU.
class NoSystemDevice
{
public:
    NoSystemDevice();
    ~NoSystemDevice();
    NoSystemDevice(const NoSystemDevice&) = delete;
    NoSystemDevice& operator=(const NoSystemDevice&) = delete;
};

} // namespace MetalTesting
