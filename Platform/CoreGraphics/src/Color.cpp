#include "Color.h"

CGColorRef CGColorCreate(CGColorSpaceRef, const CGFloat* components)
{
    if (!components) {
        return nullptr;
    }
    auto* color =
        new CGPlatform::Color(CGPlatform::RGBA{components[0], components[1], components[2], components[3]});
    return CGPlatform::refTo<CGColorRef>(color);
}

CGColorRef CGColorRetain(CGColorRef color)
{
    return CGPlatform::retainRef(color);
}

void CGColorRelease(CGColorRef color)
{
    CGPlatform::releaseRef(color);
}
