// The GPU layer view: its frame and clip rect, its clients, and the hand-over of the owner's frames
// and backing changes to them.

#include "Metal/GPULayerView.h"

#include "Metal/MetalUtils.h"
#include "ViewMacCocoa.h"
#include "ViewRects.h"

#include <ScopedObjc.h>

#include <AppKit/NSWindow.h>
#include <Foundation/NSMutableArray.h>
#include <QuartzCore/CAMetalLayer.h>

#include <cmath>

namespace Pellix {

namespace {

// Compares all four components exactly, so a rect with a NaN component never counts as equal and
// always reaches updateBacking.
bool sameRect(const CGRect& a, const CGRect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// Calls `call` with every client in list order. The layer view and its list stay alive until the
// last call returned, whatever a client does to them meanwhile; clients added during the round are
// not called in it.
template <typename Call>
void forEachClient(GPULayerView* layerView, NS::MutableArray* clients, Call call)
{
    // Retained for the whole round, so a client that drops the layer view or makes initCommon swap
    // the list cannot free either while the loop still reads it.
    const Cocoa::scoped_objc<GPULayerView> keptLayerView(layerView, Cocoa::Retain{});
    const Cocoa::scoped_objc<NS::MutableArray> keptClients(clients, Cocoa::Retain{});
    // The count is read once, so only the clients present at the start are called.
    const unsigned long count = clients->count();
    for (unsigned long index = 0; index < count; ++index) {
        call(*static_cast<GPULayerClient*>(clients->objectAtIndex(index)));
    }
}

} // namespace

// The frame argument is not used; the frame changes only through setFrame.
GPULayerView* GPULayerView::initWithFrame(CGRect)
{
    auto* layerView = new GPULayerView();
    layerView->initCommon();
    return layerView;
}

void GPULayerView::initCommon()
{
    // Puts a new empty client list in place, releasing any earlier list only after the swap.
    NS::MutableArray* previous = fClients;
    fClients = NS::MutableArray::alloc()->init();
    if (previous != nullptr) {
        previous->release();
    }
}

GPULayerView::~GPULayerView()
{
    // Releases the list made by initCommon, which initWithFrame always calls.
    fClients->release();
}

void GPULayerView::setFrame(CGRect frame)
{
    // An equal frame notifies no client; any other frame calls every client's updateBacking once.
    if (sameRect(frame, fFrame)) {
        return;
    }
    fFrame = frame;
    updateBacking();
}

void GPULayerView::setDelegate(GPULayerDelegate* delegate)
{
    fDelegate = delegate;
}

void GPULayerView::setOwner(ViewMacCocoa* owner)
{
    fParent = owner;
}

void GPULayerView::addClient(GPULayerClient* client)
{
    // Compares by pointer identity, so adding the same client twice keeps one entry.
    if (fClients->indexOfObjectIdenticalTo(client) == NS::NotFound) {
        fClients->addObject(client);
    }
}

void GPULayerView::setClipRect(const Rect& clipRect)
{
    // Kept within the frame at the time of the call, or the default Rect without overlap; a later
    // setFrame does not recompute it.
    fClipRect = ViewRects::intersection(clipRect, ViewRects::fromCG(fFrame)).value_or(Rect{});
}

double GPULayerView::getBackingScaleFactor(NS::View* view)
{
    NS::Window* window = view != nullptr ? view->window() : nullptr;
    // Without a view or window the scale is 1.0.
    return window != nullptr ? window->backingScaleFactor() : 1.0;
}

double GPULayerView::getBackingScaleFactor() const
{
    return fParent != nullptr ? getBackingScaleFactor(fParent) : 1.0;
}

void GPULayerView::updateBacking()
{
    forEachClient(this, fClients, [](GPULayerClient& client) { client.updateBacking(); });
}

void GPULayerView::renderIntoTexture(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                                     RenderTransactions* transactions)
{
    // Objects the clients autorelease while encoding are released when this pool ends, at the end
    // of the call.
    NS::AutoreleasePool pool;
    const double scale = getBackingScaleFactor();
    // Skips the round when the clip rect covers less than one device pixel on an axis: width 0.4
    // at scale 2 gives floor(0.8) = 0; the negated comparison also skips NaN.
    if (!(std::floor(fClipRect.width * scale) > 0) || !(std::floor(fClipRect.height * scale) > 0)) {
        return;
    }
    forEachClient(this, fClients, [&](GPULayerClient& client) {
        client.enqueueCommands(commandBuffer, texture, transactions);
    });
}

void GPULayerView::inval()
{
    if (fDelegate != nullptr) {
        fDelegate->invalForGPULayer(this);
    }
}

MTL::Device* GPULayerView::getMetalDevice() const
{
    if (fParent != nullptr) {
        // The device of the owner's Metal layer when it has one, else the library's device from
        // demandMetalDevice.
        if (auto* metalLayer = dynamic_cast<CA::MetalLayer*>(fParent->layer())) {
            return metalLayer->device();
        }
    }
    return MetalUtils::demandMetalDevice();
}

} // namespace Pellix
