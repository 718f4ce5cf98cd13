#pragma once

// The library's only image implementation: an AppKit image and its CoreGraphics image, with a frame
// at the origin of the image's size in points.

#include "PngImage.h"

#include <string>

namespace Pellix {

class DrawingContext;

class PngImageMac : public PngImage
{
public:
    // Retains the image. A null image gives an image without pictures and a zero frame.
    explicit PngImageMac(CGImageRef image);
    // The PNG resource of that name in the main bundle; fails with the out-of-memory error when there
    // is no main bundle or the file is missing or does not decode.
    static std::shared_ptr<PngImageMac> LoadNamed(const char* name);
    // The named image of the application's images, rendered at its size fitted into the rectangle
    // through the context's bound CoreGraphics context. A name that is not found gives an image
    // without pictures and a zero frame.
    PngImageMac(const std::string& name, DrawingContext& context, const Rect& rect);
    ~PngImageMac() override;
    PngImageMac(const PngImageMac&) = delete;
    PngImageMac& operator=(const PngImageMac&) = delete;

    Rect GetFrameRect() const override;
    float GetWidth() const override;
    float GetHeight() const override;

    // The application's image of that name (a new reference), or null.
    static NS::Image* ImageNamed(const std::string& name);

    NS::Image* GetNSImage() const { return fNSImage; }
    CGImageRef GetCGImage() const { return fCGImage; }

private:
    Rect fFrame;
    NS::Image* fNSImage;
    CGImageRef fCGImage;
};

} // namespace Pellix
