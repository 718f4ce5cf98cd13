/*
 * Creates images from raw pixel bytes and exposes their size and pixels. Refs that are not images
 * give zero sizes or null pixels.
 */
#include <CGPlatform/Image.h>

#include "Image.h"

#include <cairo.h>

namespace CGPlatform {

CGImageRef createImage(size_t width, size_t height, std::vector<uint8_t> pixels)
{
    // Images are drawn through cairo, whose surfaces have int sides.
    const size_t largest = 32767;
    // A 2 × 3 image needs exactly 2 · 3 · 4 = 24 bytes; any other byte count, a zero side or a
    // side over the limit returns nullptr.
    if (width == 0 || height == 0 || width > largest || height > largest ||
        pixels.size() != width * height * 4) {
        return nullptr;
    }
    return refTo<CGImageRef>(new Image(width, height, std::move(pixels)));
}

const uint8_t* imagePixels(CGImageRef image)
{
    const Image* object = objectOf<Image>(image);
    return object ? object->pixels() : nullptr;
}

} // namespace CGPlatform

CGImageRef CGImageRetain(CGImageRef image)
{
    return CGPlatform::retainRef(image);
}

void CGImageRelease(CGImageRef image)
{
    CGPlatform::releaseRef(image);
}

size_t CGImageGetWidth(CGImageRef image)
{
    const auto* object = CGPlatform::objectOf<CGPlatform::Image>(image);
    return object ? object->width() : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    const auto* object = CGPlatform::objectOf<CGPlatform::Image>(image);
    return object ? object->height() : 0;
}
