#include "Color.h"

// Creates, copies and reads colours kept as four RGBA values. The colour space is only checked for
// null when copying, and references go through the CGPlatform ref helpers.
CGColorRef CGColorCreate(CGColorSpaceRef, const CGFloat* components)
{
    if (!components) {
        return nullptr;
    }
    // Reads exactly four values (red, green, blue, alpha) with no clamping to [0, 1].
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

CGColorRef CGColorCreateCopyByMatchingToColorSpace(CGColorSpaceRef space, CGColorRenderingIntent,
                                                   CGColorRef color, CFDictionaryRef)
{
    const CGPlatform::Color* source = CGPlatform::objectOf<CGPlatform::Color>(color);
    if (!space || !source) {
        return nullptr;
    }
    return CGPlatform::refTo<CGColorRef>(new CGPlatform::Color(source->rgba()));
}

const CGFloat* CGColorGetComponents(CGColorRef color)
{
    const CGPlatform::Color* object = CGPlatform::objectOf<CGPlatform::Color>(color);
    return object ? object->components() : nullptr;
}
