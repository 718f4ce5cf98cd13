/*
 * Builds the cairo state behind a bitmap context and keeps the layer's own graphics-state stack in
 * step with cairo's. cairo's matrix is always the CTM followed by the y flip, so ctm() multiplies
 * the flip back out. save and restore push and pop both stacks together, and masks are composited
 * under an identity matrix because they already map device pixels.
 */
#include "Context.h"

#include "Transform.h"

namespace CGPlatform {

Context* Context::create(void* data, size_t width, size_t height, size_t bytesPerRow, CGColorSpaceRef space)
{
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
        static_cast<int>(height), static_cast<int>(bytesPerRow));
    // cairo reports failure through an error surface rather than NULL; that surface is destroyed
    // and no context is made.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return new Context(data, width, height, bytesPerRow, space, surface);
}

Context::Context(void* data, size_t width, size_t height, size_t bytesPerRow, CGColorSpaceRef space,
                 cairo_surface_t* surface)
    : fData(data), fWidth(width), fHeight(height), fBytesPerRow(bytesPerRow), fSpace(retainRef(space)),
      fSurface(surface), fCairo(cairo_create(surface)), fStates(1)
{
    // The CTM starts as the identity, so cairo's matrix is just the flip and CG's y = 0 lands on
    // the bottom row, at cairo y = height.
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, static_cast<double>(height));
    cairo_set_matrix(fCairo, &flip);
    cairo_set_line_width(fCairo, 1);
}

Context::~Context()
{
    cairo_destroy(fCairo);
    cairo_surface_destroy(fSurface);
    releaseRef(fSpace);
}

void Context::save()
{
    cairo_save(fCairo);
    // The new level copies the top state's alpha, colours and masks; the Mask copies share their
    // patterns by reference.
    fStates.push_back(fStates.back());
}

void Context::restore()
{
    // The bottom state is never popped, so an unmatched restore leaves both stacks as they are.
    if (fStates.size() > 1) {
        fStates.pop_back();
        cairo_restore(fCairo);
    }
}

CGAffineTransform Context::ctm() const
{
    cairo_matrix_t full;
    cairo_get_matrix(fCairo, &full);
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, static_cast<double>(fHeight));
    cairo_matrix_t ctm;
    // The flip is its own inverse (height - (height - y) = y), so multiplying it into the full
    // matrix leaves only the CTM.
    cairo_matrix_multiply(&ctm, &full, &flip);
    return fromCairo(ctm);
}

void Context::concat(const CGAffineTransform& t)
{
    cairo_matrix_t m = toCairo(t);
    cairo_matrix_t full;
    cairo_get_matrix(fCairo, &full);
    cairo_matrix_t result;
    cairo_matrix_multiply(&result, &m, &full);
    // The product is inverted only as a test; what gets applied is m, through cairo_transform.
    if (cairo_matrix_invert(&result) == CAIRO_STATUS_SUCCESS) {
        cairo_transform(fCairo, &m);
    }
}

void Context::setSource(const RGBA& color)
{
    cairo_set_source_rgba(fCairo, color.red, color.green, color.blue, color.alpha * state().alpha);
}

void Context::compositeThrough(const Mask& mask)
{
    // The mask pattern's matrix already maps device pixels, so it is applied under an identity
    // matrix and the save/restore puts the CTM back.
    cairo_save(fCairo);
    cairo_identity_matrix(fCairo);
    cairo_mask(fCairo, mask.pattern());
    cairo_restore(fCairo);
}

} // namespace CGPlatform
