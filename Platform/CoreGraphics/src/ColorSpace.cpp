/*
 * Colour spaces are empty counted objects. Each create returns a new token, and only the sRGB name
 * yields one.
 */
#include <CoreGraphics/CGColorSpace.h>

#include "TypedRef.h"

namespace CGPlatform {
namespace {

class ColorSpace final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGColorSpace")
};

} // namespace
} // namespace CGPlatform

const CFStringRef kCGColorSpaceSRGB = CFSTR("kCGColorSpaceSRGB");

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void)
{
    return CGPlatform::refTo<CGColorSpaceRef>(new CGPlatform::ColorSpace);
}

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name)
{
    // Compared by value with CFEqual, so any equal string names sRGB, not only this constant.
    if (!name || !CFEqual(name, kCGColorSpaceSRGB)) {
        return nullptr;
    }
    // Each call makes a distinct object, so two sRGB spaces never share a pointer.
    return CGColorSpaceCreateDeviceRGB();
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    return CGPlatform::retainRef(space);
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    CGPlatform::releaseRef(space);
}
