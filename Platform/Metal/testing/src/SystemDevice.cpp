/*
 * Scoped overrides of the system default device. NoSystemDevice toggles a global flag.
 * DefaultDevice installs a new software device and, on destruction, puts the previous device back
 * and releases the one it installed.
 */
#include <MetalTesting/SystemDevice.h>

#include "Device.h"
#include "SystemDevice.h"

namespace MetalTesting {

NoSystemDevice::NoSystemDevice()
{
    MetalPlatform::gNoSystemDevice.store(true);
}

NoSystemDevice::~NoSystemDevice()
{
    MetalPlatform::gNoSystemDevice.store(false);
}

DefaultDevice::DefaultDevice(const DeviceConfiguration& configuration)
    : fPrevious(MetalPlatform::replaceSystemDevice(makeDevice(configuration)))
{}

DefaultDevice::~DefaultDevice()
{
    // replaceSystemDevice returns the device it displaces, here the one this scope created and
    // owns.
    MetalPlatform::replaceSystemDevice(fPrevious)->release();
}

MTL::Device* makeDevice(const DeviceConfiguration& configuration)
{
    return new MetalPlatform::SoftwareDevice(configuration);
}

} // namespace MetalTesting
