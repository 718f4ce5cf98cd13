/*
 * Routes image creation and platform access. Named PNGs go through one process-wide cache built on
 * the first call, and each CoreGraphics image gets a new PngImageMac. The accessors reach platform
 * images only by a dynamic cast, which is null for other implementations.
 */
#include "PngImage.h"

#include "PngImageCache.h"

namespace Pellix {

namespace {

const PngImageMac* AsMac(const std::shared_ptr<PngImage>& image)
{
    return dynamic_cast<const PngImageMac*>(image.get());
}

} // namespace

PngImage::~PngImage() = default;

std::shared_ptr<PngImage> PngImage::GetPngImage(const char* name)
{
    static PngImageCache sCache;
    return sCache.GetPngImage(name);
}

std::shared_ptr<PngImage> PngImage::GetPngFromCGImage(CGImageRef image)
{
    if (!image) {
        return nullptr;
    }
    return std::make_shared<PngImageMac>(image);
}

NS::Image* GetNSImage(const std::shared_ptr<PngImage>& image)
{
    const PngImageMac* mac = AsMac(image);
    return mac ? mac->GetNSImage() : nullptr;
}

CGImageRef GetCGImage(const std::shared_ptr<PngImage>& image)
{
    const PngImageMac* mac = AsMac(image);
    return mac ? mac->GetCGImage() : nullptr;
}

} // namespace Pellix
