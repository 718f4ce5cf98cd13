// A scratch context for a view's backing: the pixels of the view's scale, colour space and flip,
// with rows aligned as the GPU device wants them, so that what is drawn can become a texture.

#include "ScratchDrawingContext.h"

#include "Metal/MetalUtils.h"
#include "Metal/ScrollableBuffer.h"
#include "View.h"
#include "ViewMacCocoa.h"

#include <Metal/MTLDevice.h>

#include <algorithm>

namespace Pellix {

namespace {

// The view's backing of the size in points, at least one point on each side; none without a view.
std::shared_ptr<ScrollableBuffer> pixelsFor(View* view, const Size& size)
{
    if (!view) {
        return nullptr;
    }
    MTL::Device* device = MetalUtils::demandMetalDevice();
    const unsigned long long rowAlignment =
        device ? device->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm) : 1;
    return std::make_shared<ScrollableBuffer>(
        CGSizeMake(std::max(size.width, 1.0), std::max(size.height, 1.0)), view->getBackingScale(),
        rowAlignment);
}

CA::MetalLayer* layerOf(View* view)
{
    ViewMacCocoa* host = view ? view->getHostView() : nullptr;
    return host ? host->metalLayer() : nullptr;
}

} // namespace

ScratchDrawingContext::ScratchDrawingContext(View* view, const Size& size)
    : ScratchDrawingContext(pixelsFor(view, size), layerOf(view) && layerOf(view)->contentsAreFlipped(),
                            layerOf(view) ? layerOf(view)->colorspace() : nullptr,
                            view ? view->getBackingScale() : 1.0)
{}

} // namespace Pellix
