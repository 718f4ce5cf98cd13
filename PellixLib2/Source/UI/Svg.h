#pragma once

// Named vector images from the application's images, fitted into a box while keeping their aspect
// ratio. The raster is made once, by PngImage::GetPngFromSvg on whichever thread asks first, and kept
// with the image.

#include "Geometry.h"
#include "UString/UString.h"

#include <memory>

namespace Pellix {

class Svg
{
public:
    class Impl;

    // Looks the image up by name (units above 127 read as blanks) and scales it to fit the box; the
    // fit may enlarge it. A name that is not found gives a zero rectangle.
    Svg(const UString& name, const Size& box);
    ~Svg();
    Svg(const Svg&) = delete;
    Svg& operator=(const Svg&) = delete;
    // The moved-from image has no Impl.
    Svg(Svg&&) noexcept;

    // The fitted rectangle at the origin; a zero rectangle without an Impl.
    Rect getRect() const;
    Impl* getImpl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
