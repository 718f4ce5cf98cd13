#include "SvgDocument.h"

#include <CGPlatform/Image.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>
#include <vector>

namespace AppKitPlatform {

namespace {

// CSS pixels: 96 per inch, so a point is 4/3 of a pixel.
constexpr double kCssPixelsPerInch = 96;

// The width and height converted to pixels, else the viewBox size; zero when there is neither.
NS::Size documentSize(RsvgHandle* handle)
{
    double width = 0;
    double height = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        return {width, height};
    }
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength ignoredWidth;
    RsvgLength ignoredHeight;
    RsvgRectangle viewBox;
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &ignoredWidth, &hasHeight, &ignoredHeight,
                                         &hasViewBox, &viewBox);
    return hasViewBox ? NS::Size{viewBox.width, viewBox.height} : NS::Size{};
}

} // namespace

std::unique_ptr<SvgDocument> SvgDocument::read(const std::string& path)
{
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
    if (!handle) {
        g_error_free(error);
        return nullptr;
    }
    rsvg_handle_set_dpi(handle, kCssPixelsPerInch);
    const NS::Size size = documentSize(handle);
    if (!(size.width > 0 && size.height > 0)) {
        g_object_unref(handle);
        return nullptr;
    }
    return std::unique_ptr<SvgDocument>(new SvgDocument(handle, size));
}

SvgDocument::SvgDocument(RsvgHandle* handle, NS::Size size) : fHandle(handle), fSize(size) {}

SvgDocument::~SvgDocument()
{
    g_object_unref(fHandle);
}

CGImageRef SvgDocument::render(size_t width, size_t height) const
{
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        return nullptr;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Out of memory: cairo hands back an inert surface without pixels.
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    // The document at its own size, stretched on each axis to fill the pixels.
    cairo_scale(cr, width / fSize.width, height / fSize.height);
    const RsvgRectangle viewport = {0, 0, fSize.width, fSize.height};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(fHandle, cr, &viewport, &error)) {
        g_error_free(error);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo's ARGB32 is premultiplied B, G, R, A in memory on this machine, as images hold them.
    const size_t rowBytes = width * 4;
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* rows = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> pixels(rowBytes * height);
    for (size_t row = 0; row < height; ++row) {
        std::memcpy(pixels.data() + row * rowBytes, rows + row * stride, rowBytes);
    }
    cairo_surface_destroy(surface);
    return CGPlatform::createImage(width, height, std::move(pixels));
}

} // namespace AppKitPlatform
