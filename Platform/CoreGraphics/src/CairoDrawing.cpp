/*
 * Lets other code draw directly with cairo. The callback runs with the colour as source (opaque
 * black for NULL) and is composited over through the state's masks.
 */
#include <CGPlatform/Cairo.h>

#include "Color.h"
#include "Context.h"

namespace CGPlatform {

void drawWithCairo(CGContextRef c, CGColorRef color, const std::function<void(cairo_t*)>& draw)
{
    Context* context = objectOf<Context>(c);
    if (!context) {
        return;
    }
    const Color* source = objectOf<Color>(color);
    context->paint(Compositing::Over, [&] {
        context->setSource(source ? source->rgba() : RGBA{0, 0, 0, 1});
        draw(context->cairo());
    });
}

} // namespace CGPlatform
