/*
 * Forwards the test seam to the platform display list. resetDisplays also moves the pointer back
 * to the origin, so each test can start from the same state.
 */
#include <CGPlatform/Pointer.h>
#include <CoreGraphicsTesting/Displays.h>

#include "DisplayList.h"

namespace CoreGraphicsTesting {

std::vector<CGPlatform::Display> defaultDisplays()
{
    return CGPlatform::defaultDisplays();
}

void setDisplays(std::vector<CGPlatform::Display> displays)
{
    CGPlatform::replaceDisplays(std::move(displays));
}

void resetDisplays()
{
    CGPlatform::replaceDisplays(CGPlatform::defaultDisplays());
    CGPlatform::setPointerLocation(CGPointMake(0, 0));
}

} // namespace CoreGraphicsTesting
