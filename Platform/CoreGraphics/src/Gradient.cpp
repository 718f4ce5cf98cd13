/*
 * Creates, retains and releases gradient objects built from flat arrays of RGBA components.
 */
#include "Gradient.h"

CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef, const CGFloat* components,
                                                  const CGFloat* locations, size_t count)
{
    if (!components || count == 0) {
        return nullptr;
    }
    std::vector<CGPlatform::GradientStop> stops;
    for (size_t i = 0; i < count; ++i) {
        // Without locations, the stops are spread evenly, so a count of 3 gives 0, 0.5 and 1; a
        // single stop sits at 0.
        CGFloat evenly = count == 1 ? 0 : CGFloat(i) / CGFloat(count - 1);
        // Four components per stop, read as red, green, blue and alpha; the color space argument
        // is ignored.
        const CGFloat* c = components + 4 * i;
        stops.push_back({locations ? locations[i] : evenly, {c[0], c[1], c[2], c[3]}});
    }
    return CGPlatform::refTo<CGGradientRef>(new CGPlatform::Gradient(std::move(stops)));
}

CGGradientRef CGGradientRetain(CGGradientRef gradient)
{
    return CGPlatform::retainRef(gradient);
}

void CGGradientRelease(CGGradientRef gradient)
{
    CGPlatform::releaseRef(gradient);
}
