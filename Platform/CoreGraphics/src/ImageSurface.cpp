#include "ImageSurface.h"

namespace CGPlatform {

ImagePattern imagePattern(const Image& image, CGRect rect)
{
    rect = CGRectStandardize(rect);
    if (!(rect.size.width > 0 && rect.size.height > 0)) {
        return ImagePattern{nullptr, nullptr};
    }
    // Each new surface over the pixels: cairo keeps unlocked state in a surface used as a source,
    // and images are drawn from several threads at once.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(image.pixels()), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()),
        static_cast<int>(image.height()), static_cast<int>(image.bytesPerRow()));
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_matrix_t imageToUser;
    cairo_matrix_init(&imageToUser, rect.size.width / double(image.width()), 0, 0,
                      -rect.size.height / double(image.height()), rect.origin.x,
                      rect.origin.y + rect.size.height);
    cairo_matrix_invert(&imageToUser);
    cairo_pattern_set_matrix(pattern, &imageToUser);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    return ImagePattern{surface, pattern};
}

void destroy(ImagePattern& pattern)
{
    cairo_pattern_destroy(pattern.pattern);
    cairo_surface_destroy(pattern.surface);
}

} // namespace CGPlatform
