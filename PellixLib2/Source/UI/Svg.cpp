/*
 * Looks a named image up once, at construction, only to fit its size into a box, and keeps the
 * name and the fitted rectangle in an Impl. The raster is made lazily by PngImage::GetPngFromSvg,
 * which rasterises the image by name into the fitted rectangle for the first drawing context that
 * asks. The Impl's mutex is what lets panes on different drawing threads reach that first call
 * together, with every caller getting the same raster afterwards.
 */
#include "Svg.h"

#include "PngImageMac.h"

#include <AppKit/NSImage.h>
#include <os/log.h>

#include <algorithm>
#include <mutex>

namespace Pellix {

class Svg::Impl
{
public:
    UString fName;
    Rect fRect;
    // Made once, by whichever thread draws the image first: panes drawn on the drawing threads
    // draw it too.
    std::mutex fRasterMutex;
    std::shared_ptr<PngImage> fRaster;
};

namespace {

// Image names are looked up as 8-bit text.
std::string ImageName(const UString& name)
{
    return name.string(UString::k8Bit, ' ', false);
}

} // namespace

Svg::Svg(const UString& name, const Size& box) : fImpl(std::make_unique<Impl>())
{
    NS::Image* image = PngImageMac::ImageNamed(ImageName(name));
    if (!image) {
        return;
    }
    const NS::Size size = image->size();
    image->release();
    // The smaller ratio fits both axes: a 64 by 128 image in a 32 by 32 box gives min(0.5, 0.25) =
    // 0.25 and a 16 by 32 rectangle.
    const double scale = std::min(box.width / size.width, box.height / size.height);
    fImpl->fName = name;
    fImpl->fRect = {{0, 0}, size.width * scale, size.height * scale};
}

Svg::~Svg() = default;

Svg::Svg(Svg&&) noexcept = default;

Rect Svg::getRect() const
{
    return fImpl ? fImpl->fRect : Rect{};
}

std::shared_ptr<PngImage> PngImage::GetPngFromSvg(const std::shared_ptr<Svg>& svg, DrawingContext& context)
{
    Svg::Impl* impl = svg ? svg->getImpl() : nullptr;
    if (!impl) {
        os_log(OS_LOG_DEFAULT, "ERROR: %s (%s line %d) failed\n", "svg and svg->getImpl()", __func__,
               __LINE__);
        return nullptr;
    }
    // Held across the check and the creation, so two threads asking at once make one raster and
    // both get it.
    std::lock_guard held(impl->fRasterMutex);
    if (!impl->fRaster) {
        impl->fRaster = std::make_shared<PngImageMac>(ImageName(impl->fName), context, impl->fRect);
    }
    return impl->fRaster;
}

} // namespace Pellix
