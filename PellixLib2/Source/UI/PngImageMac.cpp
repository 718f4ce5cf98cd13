/*
 * Builds AppKit images three ways: bundle PNGs decoded through ImageIO, wrappers around a given
 * CoreGraphics image, and named application images rasterised at a fitted size. Each object
 * releases its NSImage and CGImage when destroyed. Its frame comes from the NSImage's size in
 * points and stays zero without one.
 */
#include "PngImageMac.h"

#include "Basics/Failure.h"
#include "DrawingContext.h"

#include <AppKit/NSImage.h>
#include <CoreFoundation/CoreFoundation.h>
#include <ImageIO/ImageIO.h>

#include <algorithm>

namespace Pellix {

namespace {

// Looked up once: the bundle does not change while the application runs.
CFBundleRef MainBundle()
{
    static const CFBundleRef sBundle = CFBundleGetMainBundle();
    return sBundle;
}

// The decoded first image of the named PNG resource; null when it is missing or does not decode.
CGImageRef CreateImageOfResource(CFBundleRef bundle, const char* name)
{
    // Null for a name that is not valid UTF-8, which LoadNamed then treats like a missing file.
    CFStringRef resourceName = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    if (!resourceName) {
        return nullptr;
    }
    CFURLRef url = CFBundleCopyResourceURL(bundle, resourceName, CFSTR("png"), nullptr);
    CFRelease(resourceName);
    if (!url) {
        return nullptr;
    }
    // Asks ImageIO to keep the decoded pixels; the same options go to the source and to the image.
    const void* keys[] = {kCGImageSourceShouldCache};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef options = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    CGImageSourceRef source = CGImageSourceCreateWithURL(url, options);
    CFRelease(url);
    CGImageRef image = source ? CGImageSourceCreateImageAtIndex(source, 0, options) : nullptr;
    // Each Create or Copy result is released once here, while the returned image still carries its
    // own Create reference.
    if (source) {
        CFRelease(source);
    }
    CFRelease(options);
    return image;
}

} // namespace

// A zero size makes AppKit take the NSImage's size from the CGImage, so the frame follows the
// picture's dimensions.
PngImageMac::PngImageMac(CGImageRef image)
    : fNSImage(image ? NS::Image::initWithCGImage(image, {}) : nullptr), fCGImage(CGImageRetain(image))
{
    if (fNSImage) {
        fNSImage->setFlipped(true);
        const NS::Size size = fNSImage->size();
        fFrame = {{0, 0}, static_cast<float>(size.width), static_cast<float>(size.height)};
    }
}

std::shared_ptr<PngImageMac> PngImageMac::LoadNamed(const char* name)
{
    CFBundleRef bundle = MainBundle();
    CGImageRef image = bundle && name ? CreateImageOfResource(bundle, name) : nullptr;
    if (!image) {
        FailMemFullError();
    }
    auto loaded = std::make_shared<PngImageMac>(image);
    // The new object took its own reference, so the one from CreateImageOfResource is dropped,
    // leaving exactly one.
    CGImageRelease(image);
    return loaded;
}

PngImageMac::PngImageMac(const std::string& name, DrawingContext& context, const Rect& rect)
    : fNSImage(ImageNamed(name)), fCGImage(nullptr)
{
    if (!fNSImage) {
        return;
    }
    const NS::Size size = fNSImage->size();
    const double width = static_cast<float>(size.width);
    const double height = static_cast<float>(size.height);
    // Fits the whole image inside the rectangle, keeping its aspect. A 100 by 50 image in a 40 by
    // 40 rectangle gets min(0.4, 0.8) = 0.4 and a 40 by 20 frame.
    const double scale = std::min(rect.width / width, rect.height / height);
    fFrame = {{0, 0}, width * scale, height * scale};
    const NS::Rect proposed = NS::MakeRect(0, 0, fFrame.width, fFrame.height);
    NS::GraphicsContext* graphics =
        NS::GraphicsContext::graphicsContextWithCGContext(context.GetDrawEventContextInfo(), true);
    // The result is not handed over to the caller, so it is retained to outlive the graphics
    // context.
    fCGImage = CGImageRetain(fNSImage->CGImageForProposedRect(&proposed, graphics, nullptr));
    graphics->release();
}

NS::Image* PngImageMac::ImageNamed(const std::string& name)
{
    // Built from the string's bytes and length rather than a C string; invalid UTF-8 gives null.
    CFStringRef imageName =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                static_cast<CFIndex>(name.size()), kCFStringEncodingUTF8, false);
    if (!imageName) {
        return nullptr;
    }
    NS::Image* image = NS::Image::imageNamed(imageName);
    CFRelease(imageName);
    return image;
}

PngImageMac::~PngImageMac()
{
    if (fNSImage) {
        fNSImage->release();
    }
    // CGImageRelease does nothing for NULL, so a null fCGImage needs no check.
    CGImageRelease(fCGImage);
}

Rect PngImageMac::GetFrameRect() const
{
    return fFrame;
}

float PngImageMac::GetWidth() const
{
    return static_cast<float>(fFrame.width);
}

float PngImageMac::GetHeight() const
{
    return static_cast<float>(fFrame.height);
}

} // namespace Pellix
