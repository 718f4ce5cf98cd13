#pragma once

// The library's only image implementation: an AppKit image and its CoreGraphics image, with a frame
// at the origin of the image's size in points.

#include "PngImage.h"

namespace Pellix {

class PngImageMac : public PngImage
{
public:
    // Retains the image. A null image gives an image without pictures and a zero frame.
    explicit PngImageMac(CGImageRef image);
    // The PNG resource of that name in the main bundle; fails with the out-of-memory error when there
    // is no main bundle or the file is missing or does not decode.
    static std::shared_ptr<PngImageMac> LoadNamed(const char* name);
    ~PngImageMac() override;
    PngImageMac(const PngImageMac&) = delete;
    PngImageMac& operator=(const PngImageMac&) = delete;

    Rect GetFrameRect() const override;
    float GetWidth() const override;
    float GetHeight() const override;

    NS::Image* GetNSImage() const { return fNSImage; }
    CGImageRef GetCGImage() const { return fCGImage; }

private:
    Rect fFrame;
    NS::Image* fNSImage;
    CGImageRef fCGImage;
};

} // namespace Pellix
