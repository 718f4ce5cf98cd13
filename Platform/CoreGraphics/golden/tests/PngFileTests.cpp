// PNG files of premultiplied pixels: what is written reads back byte for byte.

#include "GoldenImages/PngFile.h"
#include "TestFolder.h"

#include <CoreGraphics/CoreGraphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using GoldenImages::Pixels;
using GoldenImages::PixelsView;

namespace {

// The bytes of the view without its row padding.
std::vector<uint8_t> packed(const PixelsView& view)
{
    std::vector<uint8_t> bytes;
    for (size_t y = 0; y < view.height; ++y) {
        // Copies the width x 4 pixel bytes starting at each row's first pixel, leaving out the
        // bytes past them.
        bytes.insert(bytes.end(), view.pixel(0, y), view.pixel(0, y) + view.width * 4);
    }
    return bytes;
}

TEST(PngFile, EveryPremultipliedPixelSurvivesTheRoundTrip)
{
    // Every alpha (x) with colours at and below it (y), rows padded beyond their pixels.
    const size_t width = 256;
    const size_t height = 256;
    // Twelve extra bytes per row, filled with 0xEE. Reading padding or using the wrong stride
    // would change the result.
    const size_t bytesPerRow = width * 4 + 12;
    std::vector<uint8_t> bytes(bytesPerRow * height, 0xEE);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* pixel = bytes.data() + y * bytesPerRow + x * 4;
            // Taking min with x keeps every colour at or below alpha. Blue grows with y, green
            // shrinks with y, and red steps by 7, so each alpha is met with many colour mixes.
            pixel[0] = static_cast<uint8_t>(std::min(y, x));
            pixel[1] = static_cast<uint8_t>(std::min(255 - y, x));
            pixel[2] = static_cast<uint8_t>(std::min((y * 7) % 256, x));
            // Alpha 0 in column 0 forces all its colours to 0, the only bytes that can round-trip
            // for a fully transparent pixel.
            pixel[3] = static_cast<uint8_t>(x);
        }
    }
    const PixelsView written{width, height, bytesPerRow, bytes.data()};
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "all.png";
    ASSERT_TRUE(GoldenImages::writePng(file, written));

    const std::optional<Pixels> read = GoldenImages::readPng(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, width);
    EXPECT_EQ(read->height, height);
    EXPECT_TRUE(read->bytes == packed(written));
}

TEST(PngFile, ContextsAndImagesAreReadInPlace)
{
    const size_t width = 7;
    const size_t height = 5;
    // 64 bytes per row exceeds 7 x 4 = 28, so the context's rows are padded.
    const size_t bytesPerRow = 64;
    std::vector<uint8_t> memory(bytesPerRow * height);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context =
        CGBitmapContextCreate(memory.data(), width, height, 8, bytesPerRow, space,
                              kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    CGContextSetRGBFillColor(context, 1, 0.5, 0, 0.6);
    CGContextFillRect(context, CGRectMake(1, 1, 4, 2));
    CGImageRef image = CGBitmapContextCreateImage(context);

    const PixelsView ofContext = GoldenImages::pixelsOf(context);
    const PixelsView ofImage = GoldenImages::pixelsOf(image);
    // The view points at the caller's memory, not at a copy.
    EXPECT_EQ(ofContext.bytes, memory.data());
    EXPECT_EQ(ofContext.bytesPerRow, bytesPerRow);
    EXPECT_EQ(ofContext.width, width);
    EXPECT_EQ(ofContext.height, height);
    // A pixel inside the filled rectangle, showing the fill reached memory.
    EXPECT_NE(ofContext.pixel(1, 3)[3], 0);
    // The image's rows are packed while the context's are padded, so both are compared without
    // padding.
    EXPECT_EQ(packed(ofImage), packed(ofContext));

    TestFolder folder;
    const std::filesystem::path file = folder.path() / "context.png";
    ASSERT_TRUE(GoldenImages::writePng(file, ofImage));
    const std::optional<Pixels> read = GoldenImages::readPng(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, packed(ofContext));
    CGImageRelease(image);
    CGContextRelease(context);
}

TEST(PngFile, UnreadableAndUnwritableFilesFail)
{
    TestFolder folder;
    std::ofstream(folder.path() / "text.png") << "not a picture";
    EXPECT_FALSE(GoldenImages::readPng(folder.path() / "text.png"));
    EXPECT_FALSE(GoldenImages::readPng(folder.path() / "absent.png"));

    const std::vector<uint8_t> pixel{1, 2, 3, 4};
    // The "no-folder" parent does not exist, so the file cannot be created and writePng returns
    // false.
    EXPECT_FALSE(GoldenImages::writePng(folder.path() / "no-folder" / "x.png", {1, 1, 4, pixel.data()}));
}

} // namespace
