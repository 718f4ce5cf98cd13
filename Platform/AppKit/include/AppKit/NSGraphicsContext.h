#pragma once

// A graphics context around a CoreGraphics context, for images to draw or rasterise into and views
// to draw themselves into. Made with a retain count of one; the caller releases it. Each thread has
// a current context (none at first), which drawing reads and which is retained while current.

#include <CoreGraphics/CGContext.h>
#include <Foundation/NSObject.h>

namespace NS {

class GraphicsContext : public Object
{
public:
    // Retains the CoreGraphics context.
    static GraphicsContext* graphicsContextWithCGContext(CGContextRef context, bool flipped)
    {
        return new GraphicsContext(context, flipped);
    }

    static GraphicsContext* currentContext();
    static void setCurrentContext(GraphicsContext* context);

    CGContextRef CGContext() const { return fContext; }
    bool isFlipped() const { return fFlipped; }

protected:
    GraphicsContext(CGContextRef context, bool flipped);
    ~GraphicsContext() override;

private:
    const CGContextRef fContext;
    const bool fFlipped;
};

} // namespace NS
