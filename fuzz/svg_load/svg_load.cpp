// SVG documents from outside, as the application's images read them: at most 64 KiB, an image of the
// main bundle fitted by the library into a 64 x 64 box and rasterised through a drawing context at
// scale 2, and drawn at the document's own size for its TIFF, as a drag image is. An image that
// loads has a finite positive size, its fitted rectangle lies in the box and fills it on one axis,
// its raster covers the fitted pixels, rounded up, with no colour above its alpha, and its TIFF is
// made exactly when the rasteriser can hold the document's size.

#include "BoundContext.h"

#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "UI/PngImageMac.h"
#include "UI/Svg.h"

#include <AppKit/NSImage.h>
#include <CGPlatform/Image.h>
#include <CoreFoundationTesting/MainBundle.h>
#include <CoreGraphics/CoreGraphics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxBytes = 64 * 1024;
constexpr double kBox = 64;
constexpr double kScale = 2;
// The rasteriser's largest side; a document beyond it has no raster at its own size.
constexpr double kLargestSide = 32767;
// Documents the rasteriser could hold but that would take more than 16 MiB are not drawn at their
// own size: the run is about parsing and fitting, not about the memory of one large raster.
constexpr double kLargestDocumentPixels = 4 << 20;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "svg_load: %s\n", what);
    std::abort();
}

// The resources of a main bundle of the run's own, made once and removed at exit.
const std::filesystem::path& resources()
{
    // Kept until the process ends: the exit handler that removes the bundle reads it.
    static const std::filesystem::path& folder = *new std::filesystem::path([] {
        std::string bundle = (std::filesystem::temp_directory_path() / "svg_load-XXXXXX").string();
        if (!mkdtemp(bundle.data())) {
            fail("no bundle folder");
        }
        std::filesystem::create_directories(std::filesystem::path(bundle) / "Contents/Resources");
        CoreFoundationTesting::setMainBundle(bundle);
        std::atexit([] { std::filesystem::remove_all(resources().parent_path().parent_path()); });
        return std::filesystem::path(bundle) / "Contents/Resources";
    }());
    return folder;
}

void writeInput(const uint8_t* data, size_t size)
{
    std::ofstream file(resources() / "input.svg", std::ios::binary | std::ios::trunc);
    if (!file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size)) ||
        !file.flush()) {
        fail("cannot write the input");
    }
}

void checkPremultiplied(CGImageRef raster)
{
    const uint8_t* pixels = CGPlatform::imagePixels(raster);
    for (size_t i = 0; i < CGImageGetWidth(raster) * CGImageGetHeight(raster) * 4; i += 4) {
        const uint8_t alpha = pixels[i + 3];
        if (pixels[i] > alpha || pixels[i + 1] > alpha || pixels[i + 2] > alpha) {
            fail("a colour above its alpha");
        }
    }
}

// The library's fitting into the box and its raster through a drawing context.
void checkFitted()
{
    const auto svg =
        std::make_shared<Pellix::Svg>(UString("input", UString::kUTF8), Pellix::Size{kBox, kBox});
    const Pellix::Rect fitted = svg->getRect();
    const double slack = kBox * 1e-9;
    if (!(fitted.width <= kBox + slack && fitted.height <= kBox + slack) ||
        !(std::abs(fitted.width - kBox) <= slack || std::abs(fitted.height - kBox) <= slack)) {
        fail("the fitted rectangle does not fill the box on one side");
    }
    DrawingTests::BoundContext bound(kScale);
    const std::shared_ptr<Pellix::PngImage> image = Pellix::PngImage::GetPngFromSvg(svg, bound.context());
    if (!image) {
        fail("no image for a loaded document");
    }
    const Pellix::Rect frame = image->GetFrameRect();
    const double width = std::ceil(frame.width * kScale);
    const double height = std::ceil(frame.height * kScale);
    CGImageRef raster = Pellix::GetCGImage(image);
    if (!(width >= 1 && height >= 1)) {
        if (raster) {
            fail("a raster without pixels");
        }
        return;
    }
    if (!raster || CGImageGetWidth(raster) != width || CGImageGetHeight(raster) != height) {
        fail("the raster is not the fitted size");
    }
    checkPremultiplied(raster);
}

// The document at its own size, as a drag image's TIFF is made.
void checkOwnSize(NS::Image* image)
{
    const NS::Size size = image->size();
    const double width = std::ceil(size.width);
    const double height = std::ceil(size.height);
    const bool held = width <= kLargestSide && height <= kLargestSide;
    if (held && width * height > kLargestDocumentPixels) {
        return;
    }
    NS::Data* tiff = image->TIFFRepresentation();
    if ((tiff != nullptr) != held) {
        fail(held ? "no TIFF of a document the rasteriser holds" : "a TIFF beyond the rasteriser's side");
    }
    if (tiff) {
        tiff->release();
    }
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
    NS::Image* image = Pellix::PngImageMac::ImageNamed("input");
    if (!image) {
        return 0;
    }
    const NS::Size own = image->size();
    if (!std::isfinite(own.width) || !std::isfinite(own.height) || !(own.width > 0) || !(own.height > 0)) {
        fail("a loaded image without a finite positive size");
    }
    checkFitted();
    checkOwnSize(image);
    image->release();
    return 0;
}
