/*
 * Builds the current path and narrows the clip. Rectangles and paths go straight into cairo's
 * path, and clipping hands that path to cairo_clip. A mask clip first clips to its rectangle, then
 * stores a device-space copy of the image as a Mask in the current GState, where Context::paint
 * composites every drawing through it. Resetting clears both cairo's clip and the masks.
 */
#include "Context.h"
#include "ImageSurface.h"
#include "PathReplay.h"
#include "SurfaceRectangle.h"

#include <cstring>

using CGPlatform::Context;
using CGPlatform::objectOf;

namespace {

void clipWithRule(CGContextRef c, cairo_fill_rule_t rule)
{
    if (const Context* context = objectOf<Context>(c)) {
        // cairo's fill rule is shared with filling, so it goes back to winding right after the
        // clip.
        cairo_set_fill_rule(context->cairo(), rule);
        cairo_clip(context->cairo());
        cairo_set_fill_rule(context->cairo(), CAIRO_FILL_RULE_WINDING);
    }
}

} // namespace

void CGContextBeginPath(CGContextRef c)
{
    if (const Context* context = objectOf<Context>(c)) {
        cairo_new_path(context->cairo());
    }
}

void CGContextAddRect(CGContextRef c, CGRect rect)
{
    CGContextAddRects(c, &rect, 1);
}

void CGContextAddRects(CGContextRef c, const CGRect* rects, size_t count)
{
    const Context* context = objectOf<Context>(c);
    // NULL rectangles add nothing, and so does a count of zero.
    if (!context || !rects) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        CGPlatform::addSurfaceRectangle(*context, rects[i]);
    }
}

void CGContextAddPath(CGContextRef c, CGPathRef path)
{
    const Context* context = objectOf<Context>(c);
    const auto* p = objectOf<CGPlatform::Path>(path);
    if (context && p) {
        CGPlatform::replayPath(context->cairo(), *p);
    }
}

void CGContextClip(CGContextRef c)
{
    clipWithRule(c, CAIRO_FILL_RULE_WINDING);
}

void CGContextEOClip(CGContextRef c)
{
    clipWithRule(c, CAIRO_FILL_RULE_EVEN_ODD);
}

void CGContextClipToRect(CGContextRef c, CGRect rect)
{
    // The current path is discarded first so that only this rectangle is clipped to; the clip then
    // uses it up.
    CGContextBeginPath(c);
    CGContextAddRect(c, rect);
    CGContextClip(c);
}

void CGContextClipToMask(CGContextRef c, CGRect rect, CGImageRef mask)
{
    Context* context = objectOf<Context>(c);
    const auto* image = objectOf<CGPlatform::Image>(mask);
    if (!context || !image) {
        return;
    }
    // A plain clip cuts everything outside the rectangle; inside it, the mask's alpha applies.
    CGContextClipToRect(c, rect);
    CGPlatform::ImagePattern stretched = CGPlatform::imagePattern(*image, rect);
    // Without a pattern, only the rectangle clip is kept.
    if (!stretched.pattern) {
        return;
    }
    // The pattern's matrix maps user space to the image; fixing it in device space makes it map
    // device pixels to the image. The mask keeps a copy of the pixels, which may be released.
    cairo_matrix_t userToImage;
    cairo_pattern_get_matrix(stretched.pattern, &userToImage);
    cairo_matrix_t deviceToUser;
    cairo_get_matrix(context->cairo(), &deviceToUser);
    cairo_matrix_invert(&deviceToUser);
    cairo_matrix_t deviceToImage;
    // Device to user, then user to image: a point in device pixels lands on the image pixel under
    // it.
    cairo_matrix_multiply(&deviceToImage, &deviceToUser, &userToImage);

    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image->width()),
                                                       static_cast<int>(image->height()));
    unsigned char* rows = cairo_image_surface_get_data(copy);
    int stride = cairo_image_surface_get_stride(copy);
    for (size_t row = 0; row < image->height(); ++row) {
        // Copied row by row because cairo's stride may differ from the image's bytes per row.
        std::memcpy(rows + row * size_t(stride), image->pixels() + row * image->bytesPerRow(),
                    image->bytesPerRow());
    }
    // Tells cairo its bytes were written directly, so it does not rely on stale data.
    cairo_surface_mark_dirty(copy);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(copy);
    // The pattern holds its own reference to the copy, so this one can go.
    cairo_surface_destroy(copy);
    cairo_pattern_set_matrix(pattern, &deviceToImage);
    // PAD repeats the edge pixels past the image, but drawing outside the rectangle is already
    // clipped away.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // The mask is added to the current state only, so restoring that state drops it.
    context->state().masks.emplace_back(pattern);
    CGPlatform::destroy(stretched);
}

void CGContextResetClip(CGContextRef c)
{
    if (Context* context = objectOf<Context>(c)) {
        cairo_reset_clip(context->cairo());
        context->state().masks.clear();
    }
}

CGRect CGContextGetClipBoundingBox(CGContextRef c)
{
    const Context* context = objectOf<Context>(c);
    if (!context) {
        return CGRectNull;
    }
    double x1, y1, x2, y2;
    cairo_clip_extents(context->cairo(), &x1, &y1, &x2, &y2);
    // The extents come from cairo in its user space, which is CG's user space here. An x range of
    // 100 to 150 gives width 50.
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}
