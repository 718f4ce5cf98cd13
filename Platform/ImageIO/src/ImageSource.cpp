/*
 * Implements the CGImageSource calls over a CoreFoundation object that keeps its own copy of the
 * PNG bytes. Counting and image creation both hand those bytes to the PNG decoder, so each image
 * call decodes anew and nothing decoded is kept. A URL source reads the whole file through a data
 * provider and then takes the same path as a data source.
 */
#include <ImageIO/CGImageSource.h>

#include <CFPlatform/Object.h>

#include "PngDecoder.h"

#include <vector>

namespace ImageIOPlatform {
namespace {

class ImageSource final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID()
    {
        static const CFTypeID type = CFPlatform::registerType("CGImageSource");
        return type;
    }
    CFTypeID typeID() const override { return staticTypeID(); }

    // Copies the bytes into fBytes, so the caller may release its CFData as soon as this returns.
    explicit ImageSource(CFDataRef data)
        : fBytes(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data))
    {}
    const std::vector<uint8_t>& bytes() const { return fBytes; }

private:
    const std::vector<uint8_t> fBytes;
};

CGImageSourceRef refTo(ImageSource* source)
{
    // Upcasts first, so the opaque ref carries the address of the CFPlatform::Object base.
    return reinterpret_cast<CGImageSourceRef>(static_cast<CFPlatform::Object*>(source));
}

} // namespace
} // namespace ImageIOPlatform

using ImageIOPlatform::ImageSource;

const CFStringRef kCGImageSourceShouldCache = CFSTR("kCGImageSourceShouldCache");

CGImageSourceRef CGImageSourceCreateWithData(CFDataRef data, CFDictionaryRef)
{
    return data ? ImageIOPlatform::refTo(new ImageSource(data)) : nullptr;
}

CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef options)
{
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    if (!provider) {
        return nullptr;
    }
    CFDataRef data = CGDataProviderCopyData(provider);
    CGDataProviderRelease(provider);
    CGImageSourceRef source = CGImageSourceCreateWithData(data, options);
    // The copy can give NULL; CGImageSourceCreateWithData has then already returned NULL, so no
    // source leaks.
    if (data) {
        CFRelease(data);
    }
    return source;
}

size_t CGImageSourceGetCount(CGImageSourceRef source)
{
    // A null source, or one that as<ImageSource> does not accept, counts 0.
    const auto* s = CFPlatform::as<ImageSource>(source);
    return s && ImageIOPlatform::readsPngHeader(s->bytes().data(), s->bytes().size()) ? 1 : 0;
}

CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef)
{
    const auto* s = CFPlatform::as<ImageSource>(source);
    // Only index 0 exists, so any other index gives NULL without decoding.
    if (!s || index != 0) {
        return nullptr;
    }
    return ImageIOPlatform::decodePng(s->bytes().data(), s->bytes().size());
}
