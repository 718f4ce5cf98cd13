/*
 * Fills, strokes, clears and draws images on a context through cairo. Each public call resolves
 * the ref to a Context and silently returns if that fails. It then does all of its drawing inside
 * a paint callback given a compositing mode. Most calls set the source from the state's fill or
 * stroke color. Cairo settings a call changes, such as the fill rule and the line width, are put
 * back inside the same callback, so the next call starts from the values it expects.
 */
#include "Context.h"
#include "ImageSurface.h"
#include "SurfaceRectangle.h"

using CGPlatform::Compositing;
using CGPlatform::Context;
using CGPlatform::objectOf;

namespace {

void fillPathWithRule(CGContextRef c, cairo_fill_rule_t rule)
{
    Context* context = objectOf<Context>(c);
    if (!context) {
        return;
    }
    cairo_t* cairo = context->cairo();
    context->paint(Compositing::Over, [&] {
        context->setSource(context->state().fill);
        cairo_set_fill_rule(cairo, rule);
        cairo_fill(cairo);
        // Restore the winding rule so an even-odd fill does not carry over into later fills on
        // this context.
        cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
    });
}

void fillRect(Context& context, CGRect rect, Compositing compositing)
{
    cairo_t* cairo = context.cairo();
    context.paint(compositing, [&] {
        // Erase uses an opaque source so every pixel of the rectangle is covered; what Erase does
        // with that coverage is left to paint.
        if (compositing == Compositing::Erase) {
            cairo_set_source_rgba(cairo, 0, 0, 0, 1);
        } else {
            context.setSource(context.state().fill);
        }
        // Start an empty path so only the rectangle is filled, not a path the caller was already
        // building.
        cairo_new_path(cairo);
        CGPlatform::addSurfaceRectangle(context, rect);
        cairo_fill(cairo);
    });
}

} // namespace

void CGContextFillRect(CGContextRef c, CGRect rect)
{
    if (Context* context = objectOf<Context>(c)) {
        fillRect(*context, rect, Compositing::Over);
    }
}

void CGContextClearRect(CGContextRef c, CGRect rect)
{
    if (Context* context = objectOf<Context>(c)) {
        fillRect(*context, rect, Compositing::Erase);
    }
}

void CGContextStrokeRectWithWidth(CGContextRef c, CGRect rect, CGFloat width)
{
    Context* context = objectOf<Context>(c);
    if (!context) {
        return;
    }
    cairo_t* cairo = context->cairo();
    context->paint(Compositing::Over, [&] {
        context->setSource(context->state().stroke);
        cairo_new_path(cairo);
        cairo_rectangle(cairo, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        // Save the current line width and restore it after the stroke, so the width set through
        // CGContextSetLineWidth survives this one-off width.
        double lineWidth = cairo_get_line_width(cairo);
        cairo_set_line_width(cairo, width);
        cairo_stroke(cairo);
        cairo_set_line_width(cairo, lineWidth);
    });
}

void CGContextFillPath(CGContextRef c)
{
    fillPathWithRule(c, CAIRO_FILL_RULE_WINDING);
}

void CGContextEOFillPath(CGContextRef c)
{
    fillPathWithRule(c, CAIRO_FILL_RULE_EVEN_ODD);
}

void CGContextStrokePath(CGContextRef c)
{
    Context* context = objectOf<Context>(c);
    if (!context) {
        return;
    }
    context->paint(Compositing::Over, [&] {
        context->setSource(context->state().stroke);
        cairo_stroke(context->cairo());
    });
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image)
{
    Context* context = objectOf<Context>(c);
    const auto* pixels = objectOf<CGPlatform::Image>(image);
    if (!context || !pixels) {
        return;
    }
    // A rectangle whose standardized width or height is not positive yields no pattern, and then
    // nothing is drawn.
    CGPlatform::ImagePattern stretched = CGPlatform::imagePattern(*pixels, rect);
    if (!stretched.pattern) {
        return;
    }
    cairo_t* cairo = context->cairo();
    context->paint(Compositing::Over, [&] {
        // The clip keeps the padded pattern inside rect; save and restore stop that clip from
        // outliving this draw.
        cairo_save(cairo);
        cairo_new_path(cairo);
        cairo_rectangle(cairo, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_clip(cairo);
        cairo_set_source(cairo, stretched.pattern);
        // The context's alpha is applied while painting, instead of being folded into the pixels.
        cairo_paint_with_alpha(cairo, context->state().alpha);
        cairo_restore(cairo);
    });
    // Destroyed only after paint returns, because the caller owns both the surface and the
    // pattern.
    CGPlatform::destroy(stretched);
}
