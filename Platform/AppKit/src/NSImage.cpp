/*
 * Image is backed either by a raster CGImage or by an SVG document. imageNamed looks in the main
 * bundle for an SVG first, then a PNG. An SVG is rasterized on each request at the context's
 * device-pixel size, and each raster is kept until the image is destroyed so the returned
 * reference stays valid. TIFFRepresentation encodes the image at its natural size at scale 1.
 */
#include <AppKit/NSImage.h>
#include <ImageIO/ImageIO.h>

#include "SvgDocument.h"
#include "TiffWriter.h"

#include <CGPlatform/Image.h>

#include <climits>
#include <cmath>

namespace NS {

namespace {

// The resource's URL in the main bundle, or NULL; the caller releases it.
CFURLRef resourceURL(String name, CFStringRef extension)
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    // Null when there is no main bundle or no name.
    return bundle && name ? CFBundleCopyResourceURL(bundle, name, extension, nullptr) : nullptr;
}

std::unique_ptr<AppKitPlatform::SvgDocument> svgNamed(String name)
{
    CFURLRef url = resourceURL(name, CFSTR("svg"));
    if (!url) {
        return nullptr;
    }
    char path[PATH_MAX];
    const bool hasPath =
        CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path);
    CFRelease(url);
    return hasPath ? AppKitPlatform::SvgDocument::read(path) : nullptr;
}

// The decoded file, or NULL; the caller releases it.
CGImageRef pngNamed(String name)
{
    CFURLRef url = resourceURL(name, CFSTR("png"));
    if (!url) {
        return nullptr;
    }
    CGImageSourceRef source = CGImageSourceCreateWithURL(url, nullptr);
    CFRelease(url);
    if (!source) {
        return nullptr;
    }
    // Only the first image in the file is used.
    CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    CFRelease(source);
    return image;
}

// The context's scale from user space to device pixels on each axis; 1 without a context.
Size deviceScale(GraphicsContext* context)
{
    if (!context) {
        return {1, 1};
    }
    const CGAffineTransform m = CGContextGetCTM(context->CGContext());
    // Each scale is the length of a transform column, so rotation does not change it. A CTM of a =
    // 0, b = 2 gives a width scale of 2.
    return {std::hypot(m.a, m.b), std::hypot(m.c, m.d)};
}

} // namespace

Image* Image::initWithCGImage(CGImageRef image, Size size)
{
    // A zero size means the pixel size, so a 64×32-pixel PNG becomes 64×32 points.
    if (size.width == 0 && size.height == 0) {
        size = {static_cast<double>(CGImageGetWidth(image)), static_cast<double>(CGImageGetHeight(image))};
    }
    return new Image(image, nullptr, size);
}

Image* Image::imageNamed(String name)
{
    if (std::unique_ptr<AppKitPlatform::SvgDocument> svg = svgNamed(name)) {
        const Size size = svg->size();
        return new Image(nullptr, std::move(svg), size);
    }
    CGImageRef png = pngNamed(name);
    if (!png) {
        return nullptr;
    }
    Image* image = initWithCGImage(png, {});
    // The constructor retains the CGImage, so the reference from pngNamed is released here.
    CGImageRelease(png);
    return image;
}

Image::Image(CGImageRef image, std::unique_ptr<AppKitPlatform::SvgDocument> svg, Size size)
    : fImage(CGImageRetain(image)), fSvg(std::move(svg)), fSize(size)
{}

Image::~Image()
{
    for (CGImageRef raster : fRasters) {
        CGImageRelease(raster);
    }
    CGImageRelease(fImage);
}

CGImageRef Image::CGImageForProposedRect(const Rect* proposedRect, GraphicsContext* context, void*)
{
    if (!fSvg) {
        // A raster image ignores the rect and the context and returns its image without an extra
        // retain.
        return fImage;
    }
    // A 16×16 rect at device scale 2 gives 32×32 pixels, and 10.2 rounds up to 11. Sizes below 1,
    // above kLargestSide, or NaN (which fails every comparison) give null.
    const Size points = proposedRect ? proposedRect->size : fSize;
    const Size scale = deviceScale(context);
    const double width = std::ceil(points.width * scale.width);
    const double height = std::ceil(points.height * scale.height);
    constexpr double kLargestSide = AppKitPlatform::SvgDocument::kLargestSide;
    if (!(width >= 1 && height >= 1 && width <= kLargestSide && height <= kLargestSide)) {
        return nullptr;
    }
    CGImageRef raster = fSvg->render(static_cast<size_t>(width), static_cast<size_t>(height));
    if (raster) {
        // Every successful render is kept, so repeated calls keep adding rasters until the image
        // is destroyed.
        fRasters.push_back(raster);
    }
    return raster;
}

Data* Image::TIFFRepresentation()
{
    CGImageRef pixels = CGImageForProposedRect(nullptr, nullptr, nullptr);
    if (pixels == nullptr) {
        return nullptr;
    }
    const std::string tiff = AppKitPlatform::tiffOfPremultipliedBGRA(
        CGPlatform::imagePixels(pixels), CGImageGetWidth(pixels), CGImageGetHeight(pixels));
    // An empty encoding gives null rather than empty data.
    return tiff.empty() ? nullptr : Data::dataWithBytes(tiff.data(), tiff.size());
}

Array Image::imageTypes()
{
    // Built once and never released.
    static const Array types = [] {
        const void* names[] = {CFSTR("public.png"), CFSTR("public.tiff"), CFSTR("public.svg-image")};
        return CFArrayCreate(nullptr, names, 3, &kCFTypeArrayCallBacks);
    }();
    return types;
}

} // namespace NS
