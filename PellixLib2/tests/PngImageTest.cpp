// PNG images: loading by name from the main bundle, the process-wide cache, and images around a
// CoreGraphics image. The loader remembers the first main bundle it sees, so every case that loads
// runs in a child process of its own.

#include "UI/PngImage.h"
#include "ChildProcess.h"
#include "TempFolder.h"

#include "Basics/VorkError.h"

#include <AppKit/NSImage.h>
#include <CGPlatform/Image.h>
#include <CoreFoundationTesting/MainBundle.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

using Pellix::PngImage;

namespace {

// A main bundle whose resources the test writes.
class PngImageTest : public testing::Test
{
protected:
    // Both writePng and useBundle derive from this path, so the PNGs land in the resources of the
    // bundle that useBundle installs.
    std::filesystem::path resources() const { return fFolder.path() / "Images.app/Contents/Resources"; }

    void writePng(const char* name, int width, int height) const
    {
        std::filesystem::create_directories(resources());
        // The surface keeps whatever content cairo creates; only its width and height matter to
        // the tests.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        // ".png" is appended here, so GetPngImage("wide") is expected to find "wide.png".
        const std::string file = (resources() / (std::string(name) + ".png")).string();
        // EXPECT_EQ lets the test go on after a failed write, so the surface is still destroyed on
        // the next line.
        EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }

    // Called inside the child lambda, after the parent has already written the files.
    void useBundle() const
    {
        std::filesystem::create_directories(resources());
        CoreFoundationTesting::setMainBundle((fFolder.path() / "Images.app").string());
    }

    // Owns the directory holding Images.app.
    TempFolder fFolder;
};

// Whether loading the name fails with the out-of-memory error.
bool FailsOutOfMemory(const char* name)
{
    // Returns true only when GetPngImage throws VorkError with that code. A load that succeeds, or
    // an error with another code, gives false. Any other exception type propagates to the caller.
    try {
        PngImage::GetPngImage(name);
    } catch (const Pellix::VorkError& error) {
        return error.GetErrorCode() == -108;
    }
    return false;
}

TEST_F(PngImageTest, LoadsTheResourceWithItsSize)
{
    // The file is written in the parent, before the child starts, so the child's loader finds it.
    writePng("wide", 100, 50);
    RunInChildProcess([this] {
        useBundle();
        const std::shared_ptr<PngImage> image = PngImage::GetPngImage("wide");
        const Pellix::Rect frame = image->GetFrameRect();
        // Exact float comparisons hold because the sizes are whole numbers.
        const bool sized = image->GetWidth() == 100.0f && image->GetHeight() == 50.0f &&
                           frame.origin.x == 0 && frame.origin.y == 0 && frame.width == 100 &&
                           frame.height == 50;
        const bool platform = Pellix::GetNSImage(image) && Pellix::GetNSImage(image)->isFlipped() &&
                              CGImageGetWidth(Pellix::GetCGImage(image)) == 100;
        // Each part is printed separately, so a failing child shows which check broke. The lambda
        // returns only their conjunction.
        std::cerr << "sized " << sized << " platform " << platform << "\n";
        return sized && platform;
    });
}

TEST_F(PngImageTest, CacheFindsAnImageByItsNameText)
{
    writePng("first", 4, 2);
    writePng("second", 6, 3);
    RunInChildProcess([this] {
        useBundle();
        const std::shared_ptr<PngImage> first = PngImage::GetPngImage("first");
        // A second request with the same pointer must return the same shared_ptr.
        const bool samePointer = PngImage::GetPngImage("first") == first;
        // The same text at another address, and other texts in one reused buffer.
        char buffer[16];
        // Same text at a different address must hit the cache. Different text at the same address
        // must miss it. Together these pin the key to the characters, not to the pointer.
        std::strcpy(buffer, "first");
        const bool sameText = PngImage::GetPngImage(buffer) == first;
        std::strcpy(buffer, "second");
        const std::shared_ptr<PngImage> second = PngImage::GetPngImage(buffer);
        const bool otherText = second != first && second->GetWidth() == 6.0f;
        std::cerr << "same pointer " << samePointer << " same text " << sameText << " other text "
                  << otherText << "\n";
        return samePointer && sameText && otherText;
    });
}

TEST_F(PngImageTest, MissingOrCorruptFilesFailOutOfMemory)
{
    writePng("corrupt", 8, 8);
    const std::string file = (resources() / "corrupt.png").string();
    // A valid 8x8 PNG is read back and cut to half its bytes, leaving a truncated file.
    const std::string png = TempFolder::read(file);
    std::ofstream(file, std::ios::binary) << png.substr(0, png.size() / 2);
    RunInChildProcess([this] {
        useBundle();
        const bool missing = FailsOutOfMemory("absent");
        const bool corrupt = FailsOutOfMemory("corrupt");
        // A null name is expected to fail with the same code as a missing file.
        const bool null = FailsOutOfMemory(nullptr);
        std::cerr << "missing " << missing << " corrupt " << corrupt << " null " << null << "\n";
        return missing && corrupt && null;
    });
}

TEST(PngImage, FromCGImageWrapsTheImageUncached)
{
    EXPECT_EQ(PngImage::GetPngFromCGImage(nullptr), nullptr);

    // 3 by 2 pixels at 4 bytes each, every byte 0x80.
    CGImageRef pixels = CGPlatform::createImage(3, 2, std::vector<uint8_t>(3 * 2 * 4, 0x80));
    const std::shared_ptr<PngImage> image = PngImage::GetPngFromCGImage(pixels);
    // Wrapping the same CGImage twice must give two distinct objects.
    const std::shared_ptr<PngImage> again = PngImage::GetPngFromCGImage(pixels);
    // The caller's reference is dropped before the checks. Afterwards pixels is only compared as a
    // pointer value.
    CGImageRelease(pixels);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image, again);
    EXPECT_EQ(Pellix::GetCGImage(image), pixels);
    EXPECT_EQ(image->GetWidth(), 3.0f);
    EXPECT_EQ(image->GetHeight(), 2.0f);
    // The NSImage size must equal the pixel size, 3 by 2.
    EXPECT_EQ(Pellix::GetNSImage(image)->size(), (NS::Size{3, 2}));
}

// An image of another implementation has no platform images.
class OtherImage : public PngImage
{
public:
    // A fixed 1 by 1 frame.
    Pellix::Rect GetFrameRect() const override { return {{0, 0}, 1, 1}; }
    float GetWidth() const override { return 1; }
    float GetHeight() const override { return 1; }
};

TEST(PngImage, PlatformImagesOfOtherImplementationsAreNull)
{
    const std::shared_ptr<PngImage> other = std::make_shared<OtherImage>();
    // Both accessors must give null for a subclass other than the loader's and for a null image.
    EXPECT_EQ(Pellix::GetNSImage(other), nullptr);
    EXPECT_EQ(Pellix::GetCGImage(other), nullptr);
    EXPECT_EQ(Pellix::GetNSImage(nullptr), nullptr);
    EXPECT_EQ(Pellix::GetCGImage(nullptr), nullptr);
}

} // namespace
