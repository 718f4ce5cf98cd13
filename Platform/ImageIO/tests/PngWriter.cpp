/*
 * Builds PNG fixtures in memory with libpng's writer, its output appended to a vector through a
 * write callback. writePng fills every sample from a fixed formula, so each level of the bit depth
 * appears and the tRNS value turns up. writeBlankPng streams zero rows, which makes large images
 * in small files. chunkOffset walks the chunk headers to find a chunk that the tests then cut or
 * damage.
 */
#include "PngWriter.h"

#include <png.h>

#include <cstring>

namespace ImageIOTests {

namespace {

void append(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The output is already in memory, so there is nothing to flush.
void flush(png_structp) {}

// Palette and grey fall to the default of one sample per pixel.
int channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

} // namespace

std::string describe(const PngLayout& layout)
{
    return "type " + std::to_string(layout.colorType) + " depth " + std::to_string(layout.bitDepth) +
           (layout.interlaced ? " interlaced" : "") + (layout.transparency ? " tRNS" : "") + " " +
           std::to_string(layout.width) + "x" + std::to_string(layout.height);
}

std::vector<uint8_t> writePng(const PngLayout& layout)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Without a jump target a libpng error aborts the test, which writes only valid files.
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // For depth 4, levels is 16 and maximum 15; at depth 16 it is 65536.
    const int levels = 1 << layout.bitDepth;
    const int maximum = levels - 1;
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        png_byte alphas[256];
        for (int i = 0; i < levels; ++i) {
            // The products wrap modulo 256 in png_byte, which still gives distinct-looking
            // entries.
            palette[i] = png_color{png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 101)};
            // Entry 0 gets alpha 0, fully transparent, and the last entry 255: with depth 4, entry
            // 5 gets 5 × 255 / 15 = 85.
            alphas[i] = png_byte(i * 255 / maximum);
        }
        // The palette has exactly `levels` entries, so every index the depth can write names an
        // entry.
        png_set_PLTE(png, info, palette, levels);
        if (layout.transparency) {
            png_set_tRNS(png, info, alphas, levels, nullptr);
        }
    } else if (layout.transparency) {
        png_color_16 transparent{};
        // maximum / 3 is the value the sample loop writes into every channel of every fifth pixel,
        // so that colour occurs: 85 at depth 8.
        transparent.gray = png_uint_16(maximum / 3);
        transparent.red = transparent.gray;
        transparent.green = transparent.gray;
        transparent.blue = transparent.gray;
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    // Rows are given one sample per byte; packing makes libpng pack depths below 8 into bytes.
    png_set_packing(png);
    if (layout.bitDepth == 16) {
        // The 16-bit samples are stored with memcpy in host order. set_swap has libpng swap each
        // byte pair, which gives PNG's big-endian order on a little-endian host.
        png_set_swap(png);
    }
    // One unpacked sample per byte (two, native order, at 16 bits), values cycling through every
    // level; the same value now and then in every channel so a tRNS colour occurs.
    const int samples = channels(layout.colorType) * int(layout.width);
    const int sampleBytes = layout.bitDepth == 16 ? 2 : 1;
    std::vector<uint8_t> image(size_t(samples) * sampleBytes * layout.height);
    for (uint32_t y = 0; y < layout.height; ++y) {
        for (int s = 0; s < samples; ++s) {
            int pixel = s / channels(layout.colorType);
            // Pixels where (pixel + y) is a multiple of 5 form diagonals of the tRNS value. Other
            // samples come from the row and sample index, reduced modulo levels.
            int value = (pixel + int(y)) % 5 == 0
                            ? maximum / 3
                            : int((y * 7919u + unsigned(s) * 104729u) % unsigned(levels));
            uint8_t* sample = image.data() + (size_t(y) * samples + s) * sampleBytes;
            if (sampleBytes == 2) {
                uint16_t wide = uint16_t(value);
                std::memcpy(sample, &wide, 2);
            } else {
                *sample = uint8_t(value);
            }
        }
    }
    std::vector<png_bytep> rows(layout.height);
    for (uint32_t y = 0; y < layout.height; ++y) {
        rows[y] = image.data() + size_t(y) * samples * sampleBytes;
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> writeBlankPng(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, flush);
    // Level 9 gives deflate's best compression of the blank rows.
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One packed row of zeros, written row by row: nothing of the image's size is held.
    std::vector<uint8_t> row((width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

size_t chunkOffset(const std::vector<uint8_t>& png, const char* type)
{
    // Skips the 8-byte PNG signature. Since no chunk can start at 0, 0 is free to mean not found.
    size_t offset = 8;
    // The loop needs a whole length and type within the data; a truncated tail ends the search.
    while (offset + 8 <= png.size()) {
        uint32_t length = uint32_t(png[offset]) << 24 | uint32_t(png[offset + 1]) << 16 |
                          uint32_t(png[offset + 2]) << 8 | png[offset + 3];
        if (std::memcmp(png.data() + offset + 4, type, 4) == 0) {
            return offset;
        }
        // The 12 bytes are the length, type and CRC fields around the chunk's data.
        offset += 12 + size_t(length);
    }
    return 0;
}

} // namespace ImageIOTests
