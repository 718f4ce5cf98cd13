// Images: SVG and PNG resources of the main bundle, their sizes, and SVG rasters compared with
// rsvg-convert's.

#include <AppKit/NSGraphicsContext.h>
#include <AppKit/NSImage.h>
#include <AppKitTesting/SvgConverter.h>
#include <CGPlatform/Image.h>
#include <CoreFoundationTesting/MainBundle.h>
#include <CoreGraphics/CoreGraphics.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The 20 x 10 size is what the SVG-before-PNG test expects. The opaque rect and the 0.6-opacity
// circle give the raster comparison both solid and blended pixels.
const char kBoxSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
  <rect x="1" y="1" width="12" height="6" fill="#3080c0"/>
  <circle cx="15" cy="5" r="3.3" fill="#e04010" fill-opacity="0.6"/>
</svg>)";

// A main bundle of its own whose resources the test writes.
class ImageTest : public testing::Test
{
protected:
    // The process id plus a per-process counter give each fixture its own folder, so concurrent
    // test processes and successive tests never share resources. Removing the folder first clears
    // anything already there.
    ImageTest()
    {
        static int sCount = 0;
        fFolder = fs::path(testing::TempDir()) /
                  ("images-" + std::to_string(getpid()) + "-" + std::to_string(sCount++));
        fs::remove_all(fFolder);
        fs::create_directories(resources());
        CoreFoundationTesting::setMainBundle((fFolder / "Images.app").string());
    }
    ~ImageTest() override
    {
        CoreFoundationTesting::resetMainBundle();
        fs::remove_all(fFolder);
    }

    fs::path resources() const { return fFolder / "Images.app/Contents/Resources"; }

    void writeResource(const std::string& file, const std::string& text) const
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any lookup reads it.
        std::ofstream(resources() / file) << text;
    }

    // A PNG of one opaque colour.
    void writePng(const std::string& file, int width, int height) const
    {
        // Paints the whole surface opaque green (r 0, g 1, b 0), so any pixel read back has a
        // known value.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 1, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(surface, (resources() / file).c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }

    fs::path fFolder;
};

// Releases the CFString once the lookup is done. The returned image is the caller's to release,
// and it is null when nothing loads.
NS::Image* imageNamed(const char* name)
{
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    NS::Image* image = NS::Image::imageNamed(text);
    CFRelease(text);
    return image;
}

// An image's bytes, rows of width x 4.
std::vector<uint8_t> pixelsOf(CGImageRef image)
{
    // Assumes tightly packed 4-byte pixels, so a 3 x 4 image yields 48 bytes.
    const uint8_t* bytes = CGPlatform::imagePixels(image);
    return std::vector<uint8_t>(bytes, bytes + CGImageGetWidth(image) * CGImageGetHeight(image) * 4);
}

TEST_F(ImageTest, SvgIsFoundBeforeAPngOfTheSameName)
{
    writeResource("icon.svg", kBoxSvg);
    writePng("icon.png", 3, 4);
    // With both files present, the 20 x 10 size shows the SVG won. Once the SVG is deleted, the
    // same name gives the 3 x 4 PNG.
    NS::Image* svg = imageNamed("icon");
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->size(), (NS::Size{20, 10}));
    svg->release();

    fs::remove(resources() / "icon.svg");
    NS::Image* png = imageNamed("icon");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->size(), (NS::Size{3, 4}));
    CGImageRef pixels = png->CGImageForProposedRect(nullptr, nullptr, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(CGImageGetWidth(pixels), 3u);
    EXPECT_EQ(CGImageGetHeight(pixels), 4u);
    EXPECT_EQ(pixelsOf(pixels)[1], 0xFF); // green in B, G, R, A
    png->release();

    // Both a missing name and a file that fails to decode give null, not an empty image.
    EXPECT_EQ(imageNamed("absent"), nullptr);
    writeResource("broken.png", "not a png");
    EXPECT_EQ(imageNamed("broken"), nullptr);
}

TEST_F(ImageTest, SvgSizeComesFromItsDimensionsElseItsViewBox)
{
    struct Case
    {
        const char* svg;
        std::optional<NS::Size> size;
    };
    // Point sizes convert at 1pt = 4/3 px, so 15pt x 7.5pt is 20 x 10. Without width and height,
    // or with a percentage width, the viewBox's size is used. No size at all, an unclosed element
    // or non-XML text give no image.
    const Case cases[] = {
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="20px" height="10px"/>)", NS::Size{20, 10}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="15pt" height="7.5pt"/>)", NS::Size{20, 10}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 12"/>)", NS::Size{30, 12}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="5 5 8 4"/>)", NS::Size{8, 4}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", std::nullopt},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const Case& c : cases) {
        // The same name is rewritten each case, so each expectation holds only if imageNamed reads
        // the file as it is now.
        writeResource("case.svg", c.svg);
        NS::Image* image = imageNamed("case");
        EXPECT_EQ(image != nullptr, c.size.has_value()) << c.svg;
        if (image && c.size) {
            EXPECT_EQ(image->size(), *c.size) << c.svg;
        }
        if (image) {
            image->release();
        }
    }
}

TEST_F(ImageTest, SvgRasterEqualsRsvgConvertAtTheContextsScale)
{
    writeResource("box.svg", kBoxSvg);
    NS::Image* image = imageNamed("box");
    ASSERT_NE(image, nullptr);

    struct Case
    {
        double scale;
        NS::Rect rect;
        int width;
        int height;
    };
    // Raster size is the rect size times the scale, rounded up: 10.2 x 5.1 at scale 2 is 20.4 x
    // 10.2, giving 21 x 11. The second case shows that the rect's origin does not matter.
    const Case cases[] = {
        {1, {{0, 0}, {20, 10}}, 20, 10},
        {2, {{5, 5}, {20, 10}}, 40, 20},
        {2, {{0, 0}, {10.2, 5.1}}, 21, 11},
    };
    std::vector<uint8_t> memory(64 * 64 * 4);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    for (const Case& c : cases) {
        // A fresh context per case carries that case's scale in its CTM, which is how
        // CGImageForProposedRect learns how many device pixels the rect covers.
        CGContextRef bitmap = CGBitmapContextCreate(memory.data(), 64, 64, 8, 64 * 4, space, 0x2002);
        CGContextScaleCTM(bitmap, c.scale, c.scale);
        NS::GraphicsContext* context = NS::GraphicsContext::graphicsContextWithCGContext(bitmap, true);
        // The graphics context stays usable after this release, as the GraphicsContext test below
        // checks.
        CGContextRelease(bitmap);

        CGImageRef raster = image->CGImageForProposedRect(&c.rect, context, nullptr);
        context->release();
        ASSERT_NE(raster, nullptr);
        ASSERT_EQ(CGImageGetWidth(raster), static_cast<size_t>(c.width));
        ASSERT_EQ(CGImageGetHeight(raster), static_cast<size_t>(c.height));
        const std::optional<std::vector<uint8_t>> expected =
            AppKitTesting::convertedSvg((resources() / "box.svg").string(), c.width, c.height,
                                        (resources() / "box.converted.png").string());
        ASSERT_TRUE(expected.has_value()) << "rsvg-convert failed";
        const std::vector<uint8_t> actual = pixelsOf(raster);
        ASSERT_EQ(actual.size(), expected->size());
        int painted = 0;
        for (size_t i = 0; i < actual.size(); ++i) {
            // The bytes are promoted to int before subtracting, so the difference can go negative
            // instead of wrapping. One unit of difference per channel is allowed.
            ASSERT_LE(std::abs(actual[i] - (*expected)[i]), 1) << "byte " << i << " at scale " << c.scale;
            painted += actual[i] != 0;
        }
        // Proves the raster is not blank, since two empty buffers would also match.
        EXPECT_GT(painted, 0);
    }
    CGColorSpaceRelease(space);
    image->release();
}

TEST_F(ImageTest, ARasterBeyondTheRasterisersLargestSideIsNoImage)
{
    struct Case
    {
        const char* svg;
        NS::Size proposed; // none when empty
    };
    const Case cases[] = {
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="40000" height="10"/>)", {0, 0}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="40000"/>)", {0, 0}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"/>)", {32768, 1}},
    };
    for (const Case& c : cases) {
        writeResource("large.svg", c.svg);
        NS::Image* image = imageNamed("large");
        ASSERT_NE(image, nullptr) << c.svg;
        // Without a proposed rectangle the image is drawn at its own size, as its TIFF is made.
        const NS::Rect proposed = {{0, 0}, c.proposed};
        // A zero proposed size stands for no rect, so the first two cases draw at the SVG's own
        // 40000-point side. The third asks for 32768 pixels across. Every case is expected to give
        // no image.
        const NS::Rect* rect = c.proposed.width > 0 ? &proposed : nullptr;
        EXPECT_EQ(image->CGImageForProposedRect(rect, nullptr, nullptr), nullptr) << c.svg;
        if (!rect) {
            EXPECT_EQ(image->TIFFRepresentation(), nullptr) << c.svg;
        }
        image->release();
    }
}

TEST(Image, InitWithCGImageTakesThePixelSizeForAZeroSize)
{
    CGImageRef pixels = CGPlatform::createImage(3, 2, std::vector<uint8_t>(3 * 2 * 4, 0xFF));
    NS::Image* natural = NS::Image::initWithCGImage(pixels, {});
    NS::Image* sized = NS::Image::initWithCGImage(pixels, {1.5, 1});
    // Released before the images are used, so each image must hold its own reference to the
    // pixels.
    CGImageRelease(pixels);

    // A zero size takes the pixel dimensions, 3 x 2. A given size is kept even though it differs
    // from them.
    EXPECT_EQ(natural->size(), (NS::Size{3, 2}));
    EXPECT_EQ(sized->size(), (NS::Size{1.5, 1}));
    EXPECT_FALSE(natural->isFlipped());
    natural->setFlipped(true);
    EXPECT_TRUE(natural->isFlipped());
    const NS::Rect rect = {{0, 0}, {30, 20}};
    // The 30 x 20 proposed rect does not rescale the answer: it is still 3 pixels wide with the
    // original all-0xFF bytes.
    CGImageRef answered = natural->CGImageForProposedRect(&rect, nullptr, nullptr);
    EXPECT_EQ(CGImageGetWidth(answered), 3u);
    EXPECT_EQ(pixelsOf(answered), std::vector<uint8_t>(3 * 2 * 4, 0xFF));
    natural->release();
    sized->release();
}

TEST(GraphicsContext, KeepsTheCGContextAndFlip)
{
    std::vector<uint8_t> memory(4 * 4 * 4);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap = CGBitmapContextCreate(memory.data(), 4, 4, 8, 16, space, 0x2002);
    CGColorSpaceRelease(space);
    // isFlipped reports the flag passed here, and the context still answers with the 4-pixel-wide
    // bitmap after the caller's reference is released.
    NS::GraphicsContext* context = NS::GraphicsContext::graphicsContextWithCGContext(bitmap, true);
    CGContextRelease(bitmap);
    EXPECT_TRUE(context->isFlipped());
    EXPECT_EQ(CGBitmapContextGetWidth(context->CGContext()), 4u);
    context->release();
}

} // namespace
