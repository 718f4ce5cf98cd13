/*
 * Wraps a ScrollableBuffer's pixels in a Core Graphics bitmap context that lasts as long as the
 * ScratchDrawingContext. Impl builds the context in its constructor, applying the optional flip
 * and the points-to-pixels scale, and releases it in its destructor. The outer constructor
 * registers the buffer and context through SetDrawEventContextInfo, and the destructor clears that
 * registration. getBitmap snapshots the current pixels into a PngImage, and getSize reports the
 * buffer's extent in points.
 */
#include "ScratchDrawingContext.h"

#include "PngImage.h"

#include "Metal/ScrollableBuffer.h"

#include <CoreGraphics/CGBitmapContext.h>

namespace Pellix {

class ScratchDrawingContext::Impl
{
public:
    Impl(std::shared_ptr<ScrollableBuffer> buffer, bool isFlipped, CGColorSpaceRef space, double scale);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::shared_ptr<ScrollableBuffer> pixels;
    CGContextRef context = nullptr;
    Size size;
    bool flipped;
};

// Ownership of the buffer moves into pixels, so the bitmap context's memory stays alive as long as
// the context does.
ScratchDrawingContext::Impl::Impl(std::shared_ptr<ScrollableBuffer> buffer, bool isFlipped,
                                  CGColorSpaceRef space, double scale)
    : pixels(std::move(buffer)), flipped(isFlipped)
{
    // Without a buffer, context stays null and size stays default. getBitmap then returns empty
    // and getSize returns {0, 0}.
    if (!pixels) {
        return;
    }
    const double pixelHeight = pixels->getPixelHeight();
    // The size is in points. For example, a 200×100-pixel buffer at scale 2 gives 100×50.
    size = {pixels->getPixelWidth() / scale, pixelHeight / scale};
    // Uses 8 bits per component with 32-bit little-endian, premultiplied-alpha-first pixels, so
    // the bytes lie in BGRA order. The buffer's own row stride is passed, so padded rows line up.
    context = CGBitmapContextCreate(pixels->getPixels(), static_cast<size_t>(pixels->getPixelWidth()),
                                    static_cast<size_t>(pixelHeight), 8, pixels->getBytesPerRow(), space,
                                    kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
    if (flipped) {
        // Concatenating the inverse of the current transform resets it to identity. The translate
        // by the pixel height and the y flip then act in raw pixels and put y = 0 on the top row.
        CGContextConcatCTM(context, CGAffineTransformInvert(CGContextGetCTM(context)));
        CGContextTranslateCTM(context, 0.0, pixelHeight);
        CGContextScaleCTM(context, 1.0, -1.0);
    }
    // The scale is applied last, so callers draw in points. At scale 2, a 1-point line covers 2
    // pixels.
    CGContextScaleCTM(context, scale, scale);
}

ScratchDrawingContext::Impl::~Impl()
{
    CGContextRelease(context);
}

ScratchDrawingContext::ScratchDrawingContext(std::shared_ptr<ScrollableBuffer> pixels, bool flipped,
                                             CGColorSpaceRef space, double scale)
    : fImpl(std::make_unique<Impl>(std::move(pixels), flipped, space, scale))
{
    // Binds the buffer and bitmap context for draw events for this object's whole life; the
    // destructor unbinds them.
    SetDrawEventContextInfo(fImpl->pixels, fImpl->context, 1.0f);
}

ScratchDrawingContext::~ScratchDrawingContext()
{
    SetDrawEventContextInfo(nullptr, nullptr, 1.0f);
}

std::shared_ptr<PngImage> ScratchDrawingContext::getBitmap() const
{
    if (!fImpl || !fImpl->context) {
        return nullptr;
    }
    // The image is a snapshot, so later drawing into the context does not change it. The release
    // balances the create once the PngImage is made.
    CGImageRef snapshot = CGBitmapContextCreateImage(fImpl->context);
    std::shared_ptr<PngImage> image = PngImage::GetPngFromCGImage(snapshot);
    CGImageRelease(snapshot);
    return image;
}

Size ScratchDrawingContext::getSize() const
{
    return fImpl ? fImpl->size : Size{};
}

} // namespace Pellix
