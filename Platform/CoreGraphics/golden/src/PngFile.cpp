/*
 * Converts between the premultiplied B, G, R, A layout of bitmap contexts and images and the
 * simplified libpng API, which stores straight alpha. writePng packs rows, dropping any row
 * padding, and unpremultiplies each pixel into RGBA. readPng asks libpng for BGRA and
 * premultiplies in place. The two rounding helpers are paired so that 8-bit premultiplied pixels
 * come back as the same bytes. pixelsOf borrows the memory of the context or image rather than
 * copying it.
 */
#include "GoldenImages/PngFile.h"

#include <CGPlatform/Image.h>
#include <CoreGraphics/CGBitmapContext.h>

#include <png.h>

#include <algorithm>

namespace GoldenImages {

namespace {

// Rounded, so that premultiplying the result again gives back the colour.
uint8_t unpremultiplied(uint8_t colour, uint8_t alpha)
{
    // Alpha must be non-zero. Worked example, colour 100 and alpha 200: (25500 + 100) / 200 = 128,
    // and premultiplied(128, 200) = (25600 + 127) / 255 = 100 again. The min clamps colours above
    // alpha to 255.
    return static_cast<uint8_t>(std::min(255, (colour * 255 + alpha / 2) / alpha));
}

uint8_t premultiplied(uint8_t colour, uint8_t alpha)
{
    // +127 rounds to the nearest value. Alpha 0 gives 0 whatever the colour.
    return static_cast<uint8_t>((colour * alpha + 127) / 255);
}

} // namespace

PixelsView pixelsOf(CGContextRef bitmapContext)
{
    // The context's own bytesPerRow is kept, so padded rows are stepped over correctly.
    return {CGBitmapContextGetWidth(bitmapContext), CGBitmapContextGetHeight(bitmapContext),
            CGBitmapContextGetBytesPerRow(bitmapContext),
            static_cast<const uint8_t*>(CGBitmapContextGetData(bitmapContext))};
}

PixelsView pixelsOf(CGImageRef image)
{
    const size_t width = CGImageGetWidth(image);
    // Image bytes have packed rows, so the stride is exactly width x 4.
    return {width, CGImageGetHeight(image), width * 4, CGPlatform::imagePixels(image)};
}

bool writePng(const std::filesystem::path& file, const PixelsView& pixels)
{
    // The buffer starts zeroed, so pixels with alpha 0 are written as 0, 0, 0, 0 whatever their
    // colour bytes held.
    std::vector<uint8_t> rgba(pixels.width * pixels.height * 4);
    uint8_t* out = rgba.data();
    for (size_t y = 0; y < pixels.height; ++y) {
        for (size_t x = 0; x < pixels.width; ++x, out += 4) {
            const uint8_t* bgra = pixels.pixel(x, y);
            const uint8_t alpha = bgra[3];
            if (alpha != 0) {
                // Swaps blue and red while unpremultiplying, from B, G, R, A into R, G, B, A.
                out[0] = unpremultiplied(bgra[2], alpha);
                out[1] = unpremultiplied(bgra[1], alpha);
                out[2] = unpremultiplied(bgra[0], alpha);
                out[3] = alpha;
            }
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pixels.width);
    image.height = static_cast<png_uint_32>(pixels.height);
    image.format = PNG_FORMAT_RGBA;
    // Row stride 0 tells libpng the rows are packed at width x 4 bytes. A non-zero return means
    // success.
    return png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

std::optional<Pixels> readPng(const std::filesystem::path& file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Fills width, height and the stored format from the header. It fails for a missing file or
    // one that is not a PNG.
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        return std::nullopt;
    }
    // The format must be set before PNG_IMAGE_SIZE, which depends on it. libpng converts whatever
    // the file stores into B, G, R, A with straight alpha.
    image.format = PNG_FORMAT_BGRA;
    Pixels pixels{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, pixels.bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Premultiplies the three colour channels of each pixel, leaving alpha at index 3 untouched.
    for (size_t i = 0; i < pixels.bytes.size(); i += 4) {
        const uint8_t alpha = pixels.bytes[i + 3];
        for (size_t channel = 0; channel < 3; ++channel) {
            pixels.bytes[i + channel] = premultiplied(pixels.bytes[i + channel], alpha);
        }
    }
    return pixels;
}

} // namespace GoldenImages
