#pragma once

// Images from a CoreGraphics image or from the main bundle's resources: SVG documents rasterised on
// demand, or PNG files. Made with a retain count of one; the caller releases them.

#include <AppKit/NSGraphicsContext.h>
#include <CoreGraphics/CGImage.h>
#include <Foundation/NSData.h>
#include <Foundation/NSGeometry.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <memory>
#include <vector>

namespace AppKitPlatform {
class SvgDocument;
}

namespace NS {

class Image : public Object
{
public:
    // Retains the image. A zero size means its pixel size, in points.
    static Image* initWithCGImage(CGImageRef image, Size size);
    // <name>.svg, then <name>.png, in the main bundle's resources. An SVG document's size is its
    // width and height in CSS pixels, else its viewBox size; one with neither, one that does not
    // parse, and a PNG that does not decode are not found: NULL.
    static Image* imageNamed(String name);

    Size size() const { return fSize; }
    bool isFlipped() const { return fFlipped; }
    void setFlipped(bool flipped) { fFlipped = flipped; }

    // The image's pixels for drawing into the rectangle in the context: a vector image is rendered at
    // the rectangle's size (the image's size without one) times the context's device scale, rounded
    // up. The image owns the result, which lives as long as the image; NULL for an empty rectangle.
    CGImageRef CGImageForProposedRect(const Rect* proposedRect, GraphicsContext* context, void* hints);

    // An uncompressed RGBA TIFF of the image's pixels (a vector image rendered at its size); NULL for an
    // empty image. The caller releases it.
    Data* TIFFRepresentation();
    // The types images are read from: "public.png", "public.tiff", "public.svg-image". Owned by the
    // class.
    static Array imageTypes();

protected:
    Image(CGImageRef image, std::unique_ptr<AppKitPlatform::SvgDocument> svg, Size size);
    ~Image() override;

private:
    const CGImageRef fImage;
    const std::unique_ptr<AppKitPlatform::SvgDocument> fSvg;
    const Size fSize;
    bool fFlipped = false;
    std::vector<CGImageRef> fRasters;
};

} // namespace NS
