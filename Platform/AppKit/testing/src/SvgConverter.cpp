/*
 * Rasterizes an SVG file at an exact size. It runs the rsvg-convert command to write a PNG to the
 * scratch path, loads that PNG with cairo, and copies its rows out tightly packed at four bytes
 * per pixel, leaving out the stride padding. A failed command, a PNG that can't be read, or a size
 * other than the one asked for gives an empty optional.
 */
#include "AppKitTesting/SvgConverter.h"

#include <cairo.h>

#include <cstdlib>

namespace AppKitTesting {

std::optional<std::vector<uint8_t>> convertedSvg(const std::string& svgFile, int width, int height,
                                                 const std::string& scratchPng)
{
    const std::string command = "rsvg-convert -w " + std::to_string(width) + " -h " + std::to_string(height) +
                                " -o '" + scratchPng + "' '" + svgFile + "'";
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    cairo_surface_t* surface = cairo_image_surface_create_from_png(scratchPng.c_str());
    std::optional<std::vector<uint8_t>> pixels;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(surface) == width &&
        cairo_image_surface_get_height(surface) == height) {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        pixels.emplace();
        for (int row = 0; row < height; ++row) {
            pixels->insert(pixels->end(), data + row * stride, data + row * stride + width * 4);
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

} // namespace AppKitTesting
