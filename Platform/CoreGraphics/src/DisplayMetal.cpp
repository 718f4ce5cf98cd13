#include <CGPlatform/Displays.h>
#include <CoreGraphics/CGDirectDisplayMetal.h>

MTL::Device* CGDirectDisplayCopyCurrentMetalDevice(CGDirectDisplayID display)
{
    // The system's one device drives every display that has a device.
    const auto attached = CGPlatform::displayWithID(display);
    return attached && attached->hasMetalDevice ? MTLCreateSystemDefaultDevice() : nullptr;
}
