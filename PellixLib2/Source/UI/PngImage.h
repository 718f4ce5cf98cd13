#pragma once

// Bitmap images for drawing: the platform-neutral interface, PNG resources loaded by name and kept
// for the life of the process, and images around a CoreGraphics image.

#include "Geometry.h"

#include <CoreGraphics/CGImage.h>

#include <memory>

namespace NS {
class Image;
}

namespace Pellix {

class DrawingContext;
class Svg;

class PngImage
{
public:
    virtual ~PngImage();

    virtual Rect GetFrameRect() const = 0;
    virtual float GetWidth() const = 0;
    virtual float GetHeight() const = 0;

    // The PNG resource of that name in the application's main bundle, loaded once per name text.
    // A missing or undecodable file fails with the out-of-memory error.
    static std::shared_ptr<PngImage> GetPngImage(const char* name);
    // A new image around the CoreGraphics image (retained); empty for a null image.
    static std::shared_ptr<PngImage> GetPngFromCGImage(CGImageRef image);
    // The vector image's raster at its fitted size, made on first use through the context's bound
    // CoreGraphics context (so inside a draw event) and kept with the image: later calls, with any
    // context, answer the same image. A name that was not found gives an image with a zero frame.
    // Without an image or its Impl it logs the failed check and answers an empty pointer.
    static std::shared_ptr<PngImage> GetPngFromSvg(const std::shared_ptr<Svg>& svg, DrawingContext& context);
};

// The platform images of an image made by this library, without a new reference; null for an empty
// pointer or an image of another implementation.
NS::Image* GetNSImage(const std::shared_ptr<PngImage>& image);
CGImageRef GetCGImage(const std::shared_ptr<PngImage>& image);

} // namespace Pellix
