// png_load: decoding a 512 x 512 RGBA PNG and a 512 x 512 palette PNG through the ImageIO image
// source, against libpng's simplified API reading the same bytes into BGRA.

#include "BenchmarkReport.h"

#include <ImageIO/ImageIO.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace {

// Every decode is 512 by 512 pixels, 1 MiB at four bytes each.
constexpr uint32_t kSide = 512;

// Smooth ramps with a little noise, as icons and backgrounds have.
std::vector<uint8_t> encode(bool palette)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = palette ? PNG_FORMAT_RGBA_COLORMAP : PNG_FORMAT_RGBA;
    // One index byte per pixel for the palette image, four for RGBA: 262,144 or 1,048,576 bytes.
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * (palette ? 1 : 4));
    std::vector<uint8_t> colormap(256 * 4);
    uint32_t noise = 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // A 32-bit linear congruential step wrapping mod 2^32; noise >> 29 adds 0 to 7.
        noise = noise * 1664525u + 1013904223u;
        // In RGBA i / 4 is the pixel: byte 206000 is pixel 51500, x 300 and y 100, so 150 + 25 =
        // 175 plus noise; sums past 255 wrap.
        pixels[i] = uint8_t((i / 4 % kSide) / 2 + (i / 4 / kSide) / 4 + (noise >> 29));
    }
    for (size_t i = 0; i < colormap.size(); ++i) {
        colormap[i] = uint8_t(i * 7);
    }
    if (palette) {
        image.colormap_entries = 256;
    }
    // The first call, with no buffer, only reports the size; the resize keeps what the second
    // reports written. Stride 0 lets libpng derive rows.
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0,
                              palette ? colormap.data() : nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0,
                              palette ? colormap.data() : nullptr);
    bytes.resize(size);
    return bytes;
}

void decodeOurs(benchmark::State& state, bool palette)
{
    std::vector<uint8_t> bytes = encode(palette);
    // Wrapped once, so only source creation, decode and releases are timed.
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    for (auto _ : state) {
        CGImageSourceRef source = CGImageSourceCreateWithData(data, nullptr);
        CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
        if (!image) {
            state.SkipWithError("the image did not decode");
        }
        benchmark::DoNotOptimize(image);
        CGImageRelease(image);
        CFRelease(source);
    }
    CFRelease(data);
    // Both formats count the decoded 4-byte-per-pixel size, matching the peer's BGRA output.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void decodePeer(benchmark::State& state, bool palette)
{
    std::vector<uint8_t> bytes = encode(palette);
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        // Set after begin_read fills format from the file, so finish_read converts to BGRA.
        image.format = PNG_FORMAT_BGRA;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            state.SkipWithError("the image did not decode");
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

} // namespace

BENCHMARK_CAPTURE(decodeOurs, rgba, false)->Name("png_load/ours/rgba");
BENCHMARK_CAPTURE(decodePeer, rgba, false)->Name("png_load/peer/rgba");
BENCHMARK_CAPTURE(decodeOurs, palette, true)->Name("png_load/ours/palette");
BENCHMARK_CAPTURE(decodePeer, palette, true)->Name("png_load/peer/palette");

TIDE_BENCHMARK_MAIN();
