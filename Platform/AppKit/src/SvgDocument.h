#pragma once

// An SVG document read by librsvg, with its size and its rendering into pixels.

#include <CoreGraphics/CGImage.h>
#include <Foundation/NSGeometry.h>

#include <memory>
#include <string>

typedef struct _RsvgHandle RsvgHandle;

namespace AppKitPlatform {

class SvgDocument
{
public:
    // NULL when the file does not parse or the document has neither a size nor a viewBox.
    static std::unique_ptr<SvgDocument> read(const std::string& path);
    ~SvgDocument();

    // The rasteriser's largest image side, in pixels.
    static constexpr size_t kLargestSide = 32767;

    // In CSS pixels (1 pt = 4/3 px).
    NS::Size size() const { return fSize; }
    // The whole document scaled into width x height pixels; a new image, NULL for an empty size or
    // one the rasteriser cannot hold (a side over kLargestSide, or no memory for it).
    CGImageRef render(size_t width, size_t height) const;

private:
    SvgDocument(RsvgHandle* handle, NS::Size size);

    RsvgHandle* const fHandle;
    const NS::Size fSize;
};

} // namespace AppKitPlatform
