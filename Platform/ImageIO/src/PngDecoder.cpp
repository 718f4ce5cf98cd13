#include "PngDecoder.h"

#include <CGPlatform/Image.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ImageIOPlatform {

namespace {

// libpng leaves a failed read by longjmp. The functions that call setjmp keep only plain data
// across it; everything with a destructor lives in their callers.

// Deflate expands at most about 1032 times; data that cannot hold the pixels is truncated.
const size_t kDeflateExpansion = 1100;

struct Decoding
{
    const uint8_t* bytes;
    size_t size;
    size_t offset;
    png_uint_32 width;
    png_uint_32 height;
    uint8_t* pixels;
    png_bytep* rows;
};

void readBytes(png_structp png, png_bytep out, size_t length)
{
    auto* decoding = static_cast<Decoding*>(png_get_io_ptr(png));
    if (length > decoding->size - decoding->offset) {
        png_error(png, "truncated");
    }
    std::memcpy(out, decoding->bytes + decoding->offset, length);
    decoding->offset += length;
}

void ignoreWarning(png_structp, png_const_charp) {}

[[noreturn]] void leave(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

bool readHeader(png_structp png, png_infop info, Decoding* decoding)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, decoding, readBytes);
    png_set_user_limits(png, kLargestSide, kLargestSide);
    png_read_info(png, info);
    decoding->width = png_get_image_width(png, info);
    decoding->height = png_get_image_height(png, info);
    return true;
}

// Palette, grey and tRNS expanded, 16 bits stripped, B, G, R order with alpha after, filled where
// the image has none; gamma is not applied.
bool readPixels(png_structp png, png_infop info, Decoding* decoding)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (png_uint_32 row = 0; row < decoding->height; ++row) {
        decoding->rows[row] = decoding->pixels + size_t(row) * decoding->width * 4;
    }
    png_read_image(png, decoding->rows);
    png_read_end(png, nullptr);
    return true;
}

// The bytes of the image's pixel data before compression, filter bytes not counted.
size_t packedPixelBytes(png_structp png, png_infop info)
{
    size_t bitsPerPixel = size_t(png_get_bit_depth(png, info)) * png_get_channels(png, info);
    return (size_t(png_get_image_width(png, info)) * bitsPerPixel + 7) / 8 * png_get_image_height(png, info);
}

// Rounded as cairo does, so decoded images match its own loader's.
uint8_t premultiply(uint8_t color, uint8_t alpha)
{
    unsigned t = unsigned(color) * alpha + 0x80;
    return uint8_t((t + (t >> 8)) >> 8);
}

struct ReadStructs
{
    ReadStructs()
        : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, leave, ignoreWarning)),
          info(png ? png_create_info_struct(png) : nullptr)
    {}
    ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
    ReadStructs(const ReadStructs&) = delete;
    ReadStructs& operator=(const ReadStructs&) = delete;

    png_structp png;
    png_infop info;
};

} // namespace

bool readsPngHeader(const uint8_t* bytes, size_t size)
{
    ReadStructs read;
    Decoding decoding{bytes, size, 0, 0, 0, nullptr, nullptr};
    return read.info && bytes && readHeader(read.png, read.info, &decoding);
}

CGImageRef decodePng(const uint8_t* bytes, size_t size)
{
    ReadStructs read;
    Decoding decoding{bytes, size, 0, 0, 0, nullptr, nullptr};
    if (!read.info || !bytes || !readHeader(read.png, read.info, &decoding)) {
        return nullptr;
    }
    const size_t decodedBytes = size_t(decoding.width) * decoding.height * 4;
    if (decodedBytes > kLargestDecodedBytes ||
        packedPixelBytes(read.png, read.info) / kDeflateExpansion > size - decoding.offset) {
        return nullptr;
    }
    std::vector<uint8_t> pixels(decodedBytes);
    std::vector<png_bytep> rows(decoding.height);
    decoding.pixels = pixels.data();
    decoding.rows = rows.data();
    if (!readPixels(read.png, read.info, &decoding)) {
        return nullptr;
    }
    for (size_t i = 0; i < pixels.size(); i += 4) {
        uint8_t alpha = pixels[i + 3];
        if (alpha != 255) {
            pixels[i] = premultiply(pixels[i], alpha);
            pixels[i + 1] = premultiply(pixels[i + 1], alpha);
            pixels[i + 2] = premultiply(pixels[i + 2], alpha);
        }
    }
    return CGPlatform::createImage(decoding.width, decoding.height, std::move(pixels));
}

} // namespace ImageIOPlatform
