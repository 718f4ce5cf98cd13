#pragma once

// Drawing straight with cairo, for the Platform frameworks that draw what CoreGraphics has no call
// for (CoreText's glyphs).

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGContext.h>

#include <cairo.h>

#include <functional>

namespace CGPlatform {

// Runs `draw` on the context's cairo_t, whose user space is the context's user space, with `color`
// (NULL: black) times the context's alpha as the source, through the state's clip masks. `draw`
// leaves the cairo state as it found it. Nothing happens for a NULL context.
void drawWithCairo(CGContextRef context, CGColorRef color, const std::function<void(cairo_t*)>& draw);

} // namespace CGPlatform
