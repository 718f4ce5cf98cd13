#pragma once

// A DrawingContext with a bitmap context of its own over a ScrollableBuffer, bound for its whole
// life: for drawing off screen and measuring, for redrawing a texture's pixels and for the drawing
// threads, which each get one over the pixels of the context that started them.

#include "DrawingContext.h"

#include <CoreGraphics/CGColorSpace.h>

#include <memory>

namespace Pellix {

class View;

class ScratchDrawingContext : public DrawingContext
{
public:
    // The pixels, bitmap context, size and flip of the context.
    class Impl;

    // A context for the view's backing (its scale, its layer's colour space and flip, rows aligned
    // for the GPU device), of the size in points but at least one point each way. Without a view it
    // stays unbound: measuring works, drawing raises the draw-event failure.
    ScratchDrawingContext(View* view, const Size& size);
    // A context over the buffer (8-bit premultiplied BGRA), drawing in points at the scale; when
    // flipped, y grows downward from the top row. An empty buffer pointer or one without pixels
    // leaves it unbound.
    ScratchDrawingContext(std::shared_ptr<ScrollableBuffer> pixels, bool flipped, CGColorSpaceRef space,
                          double scale);
    ~ScratchDrawingContext() override;

    // An image of the pixels as they are now; empty without a bitmap context.
    std::shared_ptr<PngImage> getBitmap() const;
    // In points; {0, 0} without pixels.
    Size getSize() const;

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
