/*
 * Draws linear gradients on a context through cairo. The gradient's stops become a cairo linear
 * pattern, with each stop's alpha scaled by the context alpha and the pattern padded at both ends.
 * Inside the paint callback, clipToDrawnBand clips away any padded side the options do not ask
 * for, and the pattern is then painted over what remains. The clip is wrapped in save and restore,
 * so it does not outlast the call.
 */
#include "Context.h"
#include "Gradient.h"

#include <algorithm>
#include <cmath>

using CGPlatform::Context;
using CGPlatform::objectOf;

namespace {

// cairo pads both ends or neither; a gradient that pads one end only is clipped to the band of
// the axis it covers: from the start (t = 0) and up to the end (t = 1) where not padded, as far
// as the clip reaches otherwise.
void clipToDrawnBand(cairo_t* cairo, CGPoint start, CGPoint end, CGGradientDrawingOptions options)
{
    // Either bit set means cairo's padding is wanted on that side; with both set, no extra clip is
    // needed.
    const bool before = options & kCGGradientDrawsBeforeStartLocation;
    const bool after = options & kCGGradientDrawsAfterEndLocation;
    if (before && after) {
        return;
    }
    CGPoint axis{end.x - start.x, end.y - start.y};
    double length2 = axis.x * axis.x + axis.y * axis.y;
    cairo_new_path(cairo);
    // A zero-length axis leaves the path empty, so the clip below removes everything and nothing
    // is drawn unless both ends pad.
    if (length2 > 0) {
        double x1, y1, x2, y2;
        // The clip extents come back in user space, the same space as start and end, so their
        // corners can be projected directly.
        cairo_clip_extents(cairo, &x1, &y1, &x2, &y2);
        // The clip's corners in axis units: t along the axis, u across it.
        double tLow = INFINITY, tHigh = -INFINITY, uLow = INFINITY, uHigh = -INFINITY;
        for (double x : {x1, x2}) {
            for (double y : {y1, y2}) {
                double dx = x - start.x, dy = y - start.y;
                // t projects the corner onto the axis (0 at start, 1 at end) and u measures across
                // it in the same units; with start (0,0) and end (10,0), the point (5,3) gives t =
                // 50/100 = 0.5 and u = 30/100 = 0.3.
                double t = (dx * axis.x + dy * axis.y) / length2;
                double u = (dy * axis.x - dx * axis.y) / length2;
                tLow = std::min(tLow, t);
                tHigh = std::max(tHigh, t);
                uLow = std::min(uLow, u);
                uHigh = std::max(uHigh, u);
            }
        }
        // Cut the band at t = 0 or t = 1 on each side that is not padded.
        if (!before) {
            tLow = std::max(tLow, 0.0);
        }
        if (!after) {
            tHigh = std::min(tHigh, 1.0);
        }
        // When the clip lies wholly beyond an unpadded end, tLow is not below tHigh, so the path
        // stays empty and the clip removes everything.
        if (tLow < tHigh) {
            auto corner = [&](double t, double u) {
                // Maps (t, u) back to user space as start + t·axis + u·(−axis.y, axis.x), the
                // inverse of the projection above.
                cairo_line_to(cairo, start.x + t * axis.x - u * axis.y, start.y + t * axis.y + u * axis.x);
            };
            // These corners form a rectangle aligned with the axis that spans the clip box's full
            // width across it.
            corner(tLow, uLow);
            corner(tHigh, uLow);
            corner(tHigh, uHigh);
            corner(tLow, uHigh);
            cairo_close_path(cairo);
        }
    }
    cairo_clip(cairo);
}

} // namespace

void CGContextDrawLinearGradient(CGContextRef c, CGGradientRef gradient, CGPoint startPoint, CGPoint endPoint,
                                 CGGradientDrawingOptions options)
{
    Context* context = objectOf<Context>(c);
    const auto* stops = objectOf<CGPlatform::Gradient>(gradient);
    if (!context || !stops) {
        return;
    }
    cairo_t* cairo = context->cairo();
    cairo_pattern_t* pattern =
        cairo_pattern_create_linear(startPoint.x, startPoint.y, endPoint.x, endPoint.y);
    for (const CGPlatform::GradientStop& stop : stops->stops()) {
        const CGPlatform::RGBA& color = stop.color;
        // The context alpha is multiplied into each stop, because the pattern is painted with
        // plain cairo_paint.
        cairo_pattern_add_color_stop_rgba(pattern, stop.location, color.red, color.green, color.blue,
                                          color.alpha * context->state().alpha);
    }
    // Pad at both ends; clipToDrawnBand then trims away any end the options leave undrawn.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    context->paint(CGPlatform::Compositing::Over, [&] {
        cairo_save(cairo);
        clipToDrawnBand(cairo, startPoint, endPoint, options);
        cairo_set_source(cairo, pattern);
        cairo_paint(cairo);
        cairo_restore(cairo);
    });
    // Destroyed after paint returns; the paint callback uses it only while it runs.
    cairo_pattern_destroy(pattern);
}
