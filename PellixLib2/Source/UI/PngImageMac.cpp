#include "PngImageMac.h"

#include "Basics/Failure.h"

#include <AppKit/NSImage.h>
#include <CoreFoundation/CoreFoundation.h>
#include <ImageIO/ImageIO.h>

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
    CFStringRef resourceName = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    if (!resourceName) {
        return nullptr;
    }
    CFURLRef url = CFBundleCopyResourceURL(bundle, resourceName, CFSTR("png"), nullptr);
    CFRelease(resourceName);
    if (!url) {
        return nullptr;
    }
    const void* keys[] = {kCGImageSourceShouldCache};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef options = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    CGImageSourceRef source = CGImageSourceCreateWithURL(url, options);
    CFRelease(url);
    CGImageRef image = source ? CGImageSourceCreateImageAtIndex(source, 0, options) : nullptr;
    if (source) {
        CFRelease(source);
    }
    CFRelease(options);
    return image;
}

} // namespace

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
    CGImageRelease(image);
    return loaded;
}

PngImageMac::~PngImageMac()
{
    if (fNSImage) {
        fNSImage->release();
    }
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
