/*
 * Tests the PNG image source against fixtures made with libpng's writer. Every colour type and
 * depth is decoded and compared with cairo's own PNG loader, transparency is checked to come out
 * premultiplied, and damaged, truncated, oversized and foreign data are refused. Source wraps
 * create, count and image calls, so each case owns one source and releases it; each test also
 * releases the image it asked for.
 */
#include "PngWriter.h"

#include <CGPlatform/Image.h>
#include <ImageIO/ImageIO.h>

#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace ImageIOTests;

struct Source
{
    // CGImageSourceCreateWithData copies the bytes, so the CFData is released at once.
    explicit Source(const std::vector<uint8_t>& bytes)
    {
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
        source = CGImageSourceCreateWithData(data, nullptr);
        CFRelease(data);
    }
    ~Source() { CFRelease(source); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    size_t count() const { return CGImageSourceGetCount(source); }
    CGImageRef image() const { return CGImageSourceCreateImageAtIndex(source, 0, nullptr); }

    CGImageSourceRef source;
};

struct MemoryReader
{
    const std::vector<uint8_t>* bytes;
    size_t offset;
};

// cairo's read callback: a read past the end fails instead of copying, and each successful read
// moves the offset on by its length.
cairo_status_t readMemory(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<MemoryReader*>(closure);
    if (length > reader->bytes->size() - reader->offset) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// How far the image's bytes are from cairo's own loader's on the same file: the largest
// difference of a byte, or 1000 when the sizes differ or cairo fails.
int differenceFromCairo(CGImageRef image, const std::vector<uint8_t>& png)
{
    MemoryReader reader{&png, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readMemory, &reader);
    // 1000 cannot be a byte difference (the largest is 255), so it marks a size mismatch or a
    // cairo failure.
    int difference = 1000;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        size_t(cairo_image_surface_get_width(surface)) == CGImageGetWidth(image) &&
        size_t(cairo_image_surface_get_height(surface)) == CGImageGetHeight(image)) {
        difference = 0;
        const uint8_t* ours = CGPlatform::imagePixels(image);
        const unsigned char* theirs = cairo_image_surface_get_data(surface);
        // cairo's rows may be padded out to its stride, while ours are packed at width × 4. Only
        // those bytes of each row are compared, in cairo's ARGB32 order, which lies in memory as
        // B, G, R, A on a little-endian host.
        size_t stride = size_t(cairo_image_surface_get_stride(surface));
        size_t rowBytes = CGImageGetWidth(image) * 4;
        for (size_t y = 0; y < CGImageGetHeight(image); ++y) {
            for (size_t i = 0; i < rowBytes; ++i) {
                difference =
                    std::max(difference, std::abs(int(ours[y * rowBytes + i]) - int(theirs[y * stride + i])));
            }
        }
    }
    cairo_surface_destroy(surface);
    return difference;
}

TEST(ImageSource, DecodesEveryColourTypeAndDepthAsCairoDoes)
{
    // Each entry is width, height, colour type, bit depth, then interlacing and a tRNS chunk. A
    // width of 13 leaves packed rows below 8 bits ending mid-byte: 13 one-bit pixels fill 2 bytes
    // with 3 bits to spare. The 19 × 11 entries are Adam7 interlaced.
    const PngLayout layouts[] = {
        {13, 7, PNG_COLOR_TYPE_GRAY, 1},
        {13, 7, PNG_COLOR_TYPE_GRAY, 2},
        {13, 7, PNG_COLOR_TYPE_GRAY, 4},
        {13, 7, PNG_COLOR_TYPE_GRAY, 8},
        {13, 7, PNG_COLOR_TYPE_GRAY, 16},
        {13, 7, PNG_COLOR_TYPE_GRAY, 8, false, true},
        {13, 7, PNG_COLOR_TYPE_RGB, 8},
        {13, 7, PNG_COLOR_TYPE_RGB, 16},
        {13, 7, PNG_COLOR_TYPE_RGB, 8, false, true},
        {13, 7, PNG_COLOR_TYPE_PALETTE, 1},
        {13, 7, PNG_COLOR_TYPE_PALETTE, 2},
        {13, 7, PNG_COLOR_TYPE_PALETTE, 4},
        {13, 7, PNG_COLOR_TYPE_PALETTE, 8},
        {13, 7, PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {13, 7, PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {13, 7, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {13, 7, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {19, 11, PNG_COLOR_TYPE_GRAY, 2, true},
        {19, 11, PNG_COLOR_TYPE_RGB, 16, true},
        {19, 11, PNG_COLOR_TYPE_PALETTE, 8, true, true},
        {19, 11, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
    };
    for (const PngLayout& layout : layouts) {
        std::vector<uint8_t> png = writePng(layout);
        Source source(png);
        EXPECT_EQ(source.count(), 1u) << describe(layout);
        CGImageRef image = source.image();
        ASSERT_NE(image, nullptr) << describe(layout);
        EXPECT_EQ(CGImageGetWidth(image), layout.width) << describe(layout);
        EXPECT_EQ(CGImageGetHeight(image), layout.height) << describe(layout);
        EXPECT_LE(differenceFromCairo(image, png), 1) << describe(layout);
        CGImageRelease(image);
    }
}

// The palette's alphas span 0 to 255, so premultiplication has to touch most pixels.
TEST(ImageSource, TransparencyIsPremultiplied)
{
    // A palette whose entry i has alpha i x 255 / 15: no colour byte may exceed its alpha, and
    // some pixels are wholly transparent.
    std::vector<uint8_t> png = writePng({8, 8, PNG_COLOR_TYPE_PALETTE, 4, false, true});
    Source source(png);
    CGImageRef image = source.image();
    ASSERT_NE(image, nullptr);
    const uint8_t* pixels = CGPlatform::imagePixels(image);
    size_t transparent = 0;
    // An 8 × 8 image has 64 pixels at 4 bytes each, with alpha in the fourth byte.
    for (size_t i = 0; i < 64 * 4; i += 4) {
        EXPECT_LE(pixels[i], pixels[i + 3]);
        EXPECT_LE(pixels[i + 1], pixels[i + 3]);
        EXPECT_LE(pixels[i + 2], pixels[i + 3]);
        transparent += pixels[i + 3] == 0;
    }
    EXPECT_GT(transparent, 0u);
    CGImageRelease(image);
}

// Takes a valid file and damages the CRC of its first IDAT, leaving every length and type intact.
std::vector<uint8_t> withBadIdatCrc()
{
    std::vector<uint8_t> png = writePng({13, 7, PNG_COLOR_TYPE_RGB, 8});
    size_t idat = chunkOffset(png, "IDAT");
    uint32_t length = uint32_t(png[idat]) << 24 | uint32_t(png[idat + 1]) << 16 |
                      uint32_t(png[idat + 2]) << 8 | png[idat + 3];
    // A chunk is a 4-byte length, a 4-byte type, its data, then a 4-byte CRC, so idat + 8 + length
    // is the CRC's first byte.
    png[idat + 8 + length] ^= 0x5A;
    return png;
}

std::vector<uint8_t> cutAt(size_t length)
{
    std::vector<uint8_t> png = writePng({4, 4, PNG_COLOR_TYPE_RGB, 8});
    png.resize(length);
    return png;
}

std::vector<uint8_t> cutBefore(const char* chunk)
{
    std::vector<uint8_t> png = writePng({13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8});
    size_t offset = chunkOffset(png, chunk);
    // For IDAT the file keeps the 8-byte chunk header and 12 bytes of compressed data, so it ends
    // inside the pixel data. For any other chunk it ends just before that chunk.
    png.resize(std::string(chunk) == "IDAT" ? offset + 20 : offset);
    return png;
}

TEST(ImageSource, RefusesDamagedTruncatedOversizedAndForeignData)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t count;
    };
    const std::string text = "GIF89a, not a PNG at all";
    // The count column follows the header read alone. The cuts after IHDR and the bad CRC still
    // count 1, though decoding fails: "before IEND" has all its pixels, but png_read_end runs out
    // of bytes. cutAt(20) ends 4 bytes into IHDR's data. A side of 16385 passes kLargestSide,
    // which png_set_user_limits refuses while the header is read.
    const Case cases[] = {
        {"inside IDAT", cutBefore("IDAT"), 1},
        {"before IEND", cutBefore("IEND"), 1},
        {"inside the header", cutAt(20), 0},
        {"bad IDAT CRC", withBadIdatCrc(), 1},
        {"16385 wide", writePng({16385, 1, PNG_COLOR_TYPE_GRAY, 1}), 0},
        {"16385 high", writePng({1, 16385, PNG_COLOR_TYPE_GRAY, 1}), 0},
        {"not a PNG", std::vector<uint8_t>(text.begin(), text.end()), 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        Source source(c.bytes);
        EXPECT_EQ(source.count(), c.count) << c.name;
        CGImageRef image = source.image();
        EXPECT_EQ(image, nullptr) << c.name;
        CGImageRelease(image);
    }
}

TEST(ImageSource, TheLargestSideIsAccepted)
{
    Source source(writePng({16384, 1, PNG_COLOR_TYPE_GRAY, 1}));
    CGImageRef image = source.image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 16384u);
    // Index 1 gives NULL even for a source that decodes.
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(source.source, 1, nullptr), nullptr);
    CGImageRelease(image);
}

// Decoded sizes: 16384 × 1024 takes 64 MiB, and 16384 × 4097 takes 268,500,992 bytes, 65,536 over
// the limit. The count stays 1 because the size checks run only when decoding.
TEST(ImageSource, AnImageOverTheDecodeLimitIsRefusedHoweverSmallItsFile)
{
    // The limit is 256 MiB decoded, 16384 x 4096 pixels. One-bit grey packs 32 pixels into what one
    // decoded pixel takes: the largest of these files is some 32 KB and would decode to 1 GiB.
    struct Case
    {
        uint32_t width;
        uint32_t height;
        bool decodes;
    };
    const Case cases[] = {
        {16384, 1024, true},
        {16384, 4097, false},
        {16384, 16384, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> png = writeBlankPng(c.width, c.height);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                                 std::to_string(png.size()) + " bytes";
        Source source(png);
        EXPECT_EQ(source.count(), 1u) << name;
        CGImageRef image = source.image();
        EXPECT_EQ(image != nullptr, c.decodes) << name;
        CGImageRelease(image);
    }
}

TEST(ImageSource, ReadsAFileByURLAndNothingForAMissingOne)
{
    // mkdtemp overwrites the trailing XXXXXX in place, so it is given the string's own writable
    // buffer.
    std::string folder = (std::filesystem::temp_directory_path() / "imageio-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::vector<uint8_t> png = writePng({5, 3, PNG_COLOR_TYPE_RGB, 8});
    std::string path = folder + "/image.png";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    auto urlOf = [](const std::string& p) {
        return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(p.data()),
                                                       CFIndex(p.size()), false);
    };
    CFURLRef url = urlOf(path);
    CGImageSourceRef source = CGImageSourceCreateWithURL(url, nullptr);
    CFRelease(url);
    ASSERT_NE(source, nullptr);
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    EXPECT_EQ(CGImageGetHeight(image), 3u);
    CGImageRelease(image);
    CFRelease(source);

    CFURLRef missing = urlOf(folder + "/missing.png");
    EXPECT_EQ(CGImageSourceCreateWithURL(missing, nullptr), nullptr);
    CFRelease(missing);
    // These null-input checks match the behaviour the ImageIO header documents.
    EXPECT_EQ(CGImageSourceCreateWithData(nullptr, nullptr), nullptr);
    EXPECT_EQ(CGImageSourceGetCount(nullptr), 0u);
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(nullptr, 0, nullptr), nullptr);
    std::filesystem::remove_all(folder);
}

} // namespace
