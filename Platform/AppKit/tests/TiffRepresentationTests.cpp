#include <AppKit/NSImage.h>
#include <CGPlatform/Image.h>

#include <gtest/gtest.h>

#include "PilReader.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// python3-pil's reading of the file: its format, mode and size, then each pixel as "r,g,b,a" on a
// line, rows top down; empty when python fails.
std::string readWithPil(const std::string& file)
{
    return PilReader::run("print(im.format, im.mode, im.size); "
                          "[print(','.join(map(str, p))) for p in im.convert('RGBA').getdata()]",
                          file);
}

TEST(TIFFRepresentation, PilReadsTheImagesPixelsWithAlphaNotPremultiplied)
{
    // Premultiplied B, G, R, A: opaque red, half-transparent green, clear, opaque white; 2 x 2.
    const std::vector<uint8_t> bgra = {0, 0, 255, 255, 0, 128, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255};
    CGImageRef pixels = CGPlatform::createImage(2, 2, bgra);
    NS::Image* image = NS::Image::initWithCGImage(pixels, {});
    CGImageRelease(pixels);
    NS::Data* tiff = image->TIFFRepresentation();
    image->release();
    ASSERT_NE(tiff, nullptr);

    const std::string file = PilReader::temporaryPath("representation.tiff");
    std::ofstream(file, std::ios::binary)
        .write(static_cast<const char*>(tiff->bytes()), std::streamsize(tiff->length()));
    tiff->release();
    EXPECT_EQ(readWithPil(file), "TIFF RGBA (2, 2)\n255,0,0,255\n0,255,0,128\n0,0,0,0\n255,255,255,255\n");
    std::filesystem::remove(file);
}

TEST(TIFFRepresentation, ImageTypesArePngTiffAndSvg)
{
    NS::Array types = NS::Image::imageTypes();
    ASSERT_EQ(CFArrayGetCount(types), 3);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(types, 0), CFSTR("public.png")));
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(types, 1), CFSTR("public.tiff")));
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(types, 2), CFSTR("public.svg-image")));
}

} // namespace
