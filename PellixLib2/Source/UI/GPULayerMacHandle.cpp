// The GPU layer handle: its record of the layer view and the owning host view, and the operations it
// forwards to the layer view.

#include "Metal/GPULayer.h"

#include "Metal/GPULayerView.h"
#include "ViewMacCocoa.h"
#include "ViewRects.h"

#include <ScopedObjc.h>

namespace Pellix {

// Holds retained references to the layer view and its owning host view; either may be null, so
// every forwarding method checks first.
struct GPULayer::Impl
{
    Cocoa::scoped_objc<GPULayerView> layerView;
    Cocoa::scoped_objc<ViewMacCocoa> owner;
};

GPULayer::GPULayer(GPULayerView* layerView, ViewMacCocoa* owner) : fImpl(std::make_unique<Impl>())
{
    fImpl->layerView.reset(layerView, Cocoa::Retain{});
    fImpl->owner.reset(owner, Cocoa::Retain{});
}

GPULayer::~GPULayer()
{
    // On destruction asks the owner to remove this layer view; without owner nothing happens.
    if (fImpl->owner) {
        fImpl->owner->removeGpuLayer(fImpl->layerView.get());
    }
}

void GPULayer::setRect(const Rect& rect)
{
    if (fImpl->layerView) {
        fImpl->layerView->setFrame(ViewRects::toCG(rect));
    }
}

Rect GPULayer::getRect() const
{
    // Without a layer view every getter answers the default Rect.
    return fImpl->layerView ? ViewRects::fromCG(fImpl->layerView->frame()) : Rect{};
}

Rect GPULayer::getLocalRect() const
{
    // Same size as getRect, with the origin moved to (0, 0).
    Rect local = getRect();
    local.origin = Point{};
    return local;
}

void GPULayer::setClipRect(const Rect& clipRect)
{
    if (fImpl->layerView) {
        fImpl->layerView->setClipRect(clipRect);
    }
}

Rect GPULayer::getClipRect() const
{
    return fImpl->layerView ? fImpl->layerView->clipRect() : Rect{};
}

void GPULayer::inval()
{
    if (fImpl->layerView) {
        fImpl->layerView->inval();
    }
}

GPULayerView* GPULayer::layerView() const
{
    return fImpl->layerView.get();
}

ViewMacCocoa* GPULayer::owner() const
{
    return fImpl->owner.get();
}

} // namespace Pellix
