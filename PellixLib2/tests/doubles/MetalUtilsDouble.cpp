// The process-wide Metal device until the software Metal devices are built.

#include "UI/Metal/MetalUtils.h"

#include <Metal/MTLDevice.h>

namespace Pellix::MetalUtils {

MTL::Device* demandMetalDevice()
{
    static MTL::Device* const device = MTLCreateSystemDefaultDevice();
    return device;
}

} // namespace Pellix::MetalUtils
