#include <MetalTesting/SystemDevice.h>

#include "SystemDevice.h"

namespace MetalTesting {

NoSystemDevice::NoSystemDevice()
{
    MTLPlatform::gNoSystemDevice.store(true);
}

NoSystemDevice::~NoSystemDevice()
{
    MTLPlatform::gNoSystemDevice.store(false);
}

} // namespace MetalTesting
