// SVG documents from outside, as the application's images read them: at most 64 KiB, fitted into a
// 64 x 64 box and rasterised at scale 2. An image that loads has a finite positive size, and its
// raster covers the fitted box's pixels, rounded up, with no colour above its alpha.

#include <AppKit/NSGraphicsContext.h>
#include <AppKit/NSImage.h>
#include <AppKitTesting/Images.h>
#include <CGPlatform/Image.h>
#include <CoreGraphics/CoreGraphics.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxBytes = 64 * 1024;
constexpr double kBox = 64;
constexpr double kScale = 2;
constexpr size_t kPixels = static_cast<size_t>(kBox * kScale);

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "svg_load: %s\n", what);
    std::abort();
}

// An anonymous file that holds the current input, so it is read as a file is.
const std::string& inputPath()
{
    static const std::string path = [] {
        const int fd = memfd_create("svg_load", 0);
        if (fd < 0) {
            fail("no memory file");
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(inputPath().c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        fail("cannot write the input");
    }
}

void checkRaster(CGImageRef raster, size_t width, size_t height)
{
    if (CGImageGetWidth(raster) != width || CGImageGetHeight(raster) != height) {
        fail("the raster is not the fitted size");
    }
    const uint8_t* pixels = CGPlatform::imagePixels(raster);
    for (size_t i = 0; i < width * height * 4; i += 4) {
        const uint8_t alpha = pixels[i + 3];
        if (pixels[i] > alpha || pixels[i + 1] > alpha || pixels[i + 2] > alpha) {
            fail("a colour above its alpha");
        }
    }
}

// Rasterises the image as the library does for a vector image fitted into the box.
void rasterise(NS::Image* image)
{
    const NS::Size size = image->size();
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || !(size.width > 0) ||
        !(size.height > 0)) {
        fail("a loaded image without a finite positive size");
    }
    const double fit = std::min(kBox / size.width, kBox / size.height);
    const NS::Rect proposed = NS::MakeRect(0, 0, size.width * fit, size.height * fit);
    const double width = std::ceil(proposed.size.width * kScale);
    const double height = std::ceil(proposed.size.height * kScale);

    std::vector<uint8_t> memory(kPixels * kPixels * 4);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context =
        CGBitmapContextCreate(memory.data(), kPixels, kPixels, 8, kPixels * 4, space,
                              kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    CGColorSpaceRelease(space);
    CGContextScaleCTM(context, kScale, kScale);
    NS::GraphicsContext* graphics = NS::GraphicsContext::graphicsContextWithCGContext(context, true);
    CGImageRef raster = image->CGImageForProposedRect(&proposed, graphics, nullptr);
    if (width >= 1 && height >= 1) {
        if (!raster || width > kPixels || height > kPixels) {
            fail("no raster within the box");
        }
        checkRaster(raster, static_cast<size_t>(width), static_cast<size_t>(height));
        CGContextDrawImage(context, CGRectMake(0, 0, proposed.size.width, proposed.size.height), raster);
    } else if (raster) {
        fail("a raster without pixels");
    }
    graphics->release();
    CGContextRelease(context);
}

} // namespace

// The SVG library leaks the entities of a document's DTD, parsed through the XML library, and text
// leaves font patterns behind in the font configuration library. Nothing here calls those libraries
// directly, so their leaks are theirs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:librsvg-2.so\nleak:libxml2.so\nleak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxBytes) {
        return 0;
    }
    writeInput(data, size);
    NS::Image* image = AppKitTesting::svgImageAtPath(inputPath());
    if (image) {
        rasterise(image);
        image->release();
    }
    return 0;
}
