/*
 * The current graphics context is kept per thread. Setting one retains it and releases the
 * previous one. Each context retains its CGContext until destroyed.
 */
#include <AppKit/NSGraphicsContext.h>

namespace NS {

namespace {

thread_local GraphicsContext* tCurrentContext = nullptr;

} // namespace

GraphicsContext* GraphicsContext::currentContext()
{
    return tCurrentContext;
}

void GraphicsContext::setCurrentContext(GraphicsContext* context)
{
    if (context != nullptr) {
        // Retaining before releasing keeps the context alive when it is already current.
        context->retain();
    }
    if (tCurrentContext != nullptr) {
        tCurrentContext->release();
    }
    tCurrentContext = context;
}

GraphicsContext::GraphicsContext(CGContextRef context, bool flipped)
    : fContext(CGContextRetain(context)), fFlipped(flipped)
{}

GraphicsContext::~GraphicsContext()
{
    CGContextRelease(fContext);
}

} // namespace NS
