// The GPU layer view and its handle, recording until the GPU compositor is built.

#include "GPULayerDouble.h"

#include "UI/Metal/GPULayer.h"
#include "UI/ViewMacCocoa.h"

#include <sstream>

namespace Pellix {

GPULayerView::GPULayerView(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}

GPULayerView::~GPULayerView() = default;

// Each view gets its own Impl, and its first recorded call is the frame, e.g. origin (0, 0) with
// size 100 by 50 records "initWithFrame 0 0 100 50". The view is made with new, so the caller owns
// it.
GPULayerView* GPULayerView::initWithFrame(CGRect frame)
{
    auto impl = std::make_unique<Impl>();
    std::ostringstream call;
    call << "initWithFrame " << frame.origin.x << ' ' << frame.origin.y << ' ' << frame.size.width << ' '
         << frame.size.height;
    impl->calls.push_back(call.str());
    return new GPULayerView(std::move(impl));
}

// A null owner clears what getOwner returns and is recorded as "setOwner nil".
void GPULayerView::setOwner(ViewMacCocoa* owner)
{
    fImpl->owner = owner;
    fImpl->calls.push_back(owner ? "setOwner" : "setOwner nil");
}

ViewMacCocoa* GPULayerView::getOwner() const
{
    return fImpl->owner;
}

void GPULayerView::setDelegate(GPULayerDelegate* delegate)
{
    fImpl->delegate = delegate;
    fImpl->calls.push_back(delegate ? "setDelegate" : "setDelegate nil");
}

void GPULayerView::updateBacking()
{
    fImpl->calls.push_back("updateBacking");
}

void GPULayerView::renderIntoTexture(MTL::Texture*, MTL::CommandBuffer*, RenderTransactions*)
{
    fImpl->calls.push_back("renderIntoTexture");
}

// Both the view and the owner must be non-null; each is retained for the layer's lifetime.
GPULayer::GPULayer(GPULayerView* layerView, ViewMacCocoa* owner) : fLayerView(layerView), fOwner(owner)
{
    fLayerView->retain();
    fOwner->retain();
}

GPULayer::~GPULayer()
{
    // The view is taken off the owner before either is released, so both are still alive while
    // removeGpuLayer runs.
    fOwner->removeGpuLayer(fLayerView);
    fLayerView->release();
    fOwner->release();
}

} // namespace Pellix
