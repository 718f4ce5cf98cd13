#pragma once

#include "Image.h"

#include <cairo.h>

namespace CGPlatform {

// A cairo surface reading the image's pixels in place, and the pattern that stretches them over
// `rect` in the current user space, first row at the rectangle's maximum y. The caller destroys
// both; nullptr surface for an empty rectangle.
struct ImagePattern
{
    cairo_surface_t* surface;
    cairo_pattern_t* pattern;
};
ImagePattern imagePattern(const Image& image, CGRect rect);
void destroy(ImagePattern& pattern);

} // namespace CGPlatform
