#include <AppKit/NSGraphicsContext.h>

namespace NS {

GraphicsContext::GraphicsContext(CGContextRef context, bool flipped)
    : fContext(CGContextRetain(context)), fFlipped(flipped)
{}

GraphicsContext::~GraphicsContext()
{
    CGContextRelease(fContext);
}

} // namespace NS
