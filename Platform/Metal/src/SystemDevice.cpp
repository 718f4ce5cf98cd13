#include "SystemDevice.h"

#include <Metal/MTLDevice.h>

namespace MTLPlatform {

std::atomic<bool> gNoSystemDevice{false};

} // namespace MTLPlatform

MTL::Device* MTLCreateSystemDefaultDevice()
{
    if (MTLPlatform::gNoSystemDevice.load()) {
        return nullptr;
    }
    // Made once and kept for the life of the process, as the system keeps its devices.
    static MTL::Device* const device = new MTL::Device;
    return static_cast<MTL::Device*>(device->retain());
}
