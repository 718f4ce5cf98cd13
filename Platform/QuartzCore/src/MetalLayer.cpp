/*
 * Holds a Metal layer's retained device and colour space, and the seam's present path. A frame is
 * checked, stored under the layer's lock with its count raised, then handed to the process-wide
 * observer, if any. The observer lives in a shared_ptr copied under gObserverLock. A present
 * already underway keeps the observer it copied while setFrameObserver replaces it, and calls it
 * without holding that lock.
 */
#include "DrawablePool.h"
#include "LayerAccess.h"

#include <CFPlatform/Object.h>

namespace CAPlatform {
namespace {

std::mutex gObserverLock;
std::shared_ptr<const FrameObserver> gObserver;

std::shared_ptr<const FrameObserver> frameObserver()
{
    std::lock_guard lock(gObserverLock);
    return gObserver;
}

} // namespace
} // namespace CAPlatform

namespace CA {

MetalLayer::MetalLayer() : fDrawables(std::make_unique<CAPlatform::DrawablePool>()) {}

MetalLayer::~MetalLayer()
{
    if (fDevice) {
        fDevice->release();
    }
    CGColorSpaceRelease(fColorspace);
}

void MetalLayer::setDevice(MTL::Device* device)
{
    // Retaining the new device before releasing the old keeps setting the same device from freeing
    // it.
    if (device) {
        device->retain();
    }
    if (fDevice) {
        fDevice->release();
    }
    fDevice = device;
}

void MetalLayer::setColorspace(CGColorSpaceRef space)
{
    CGColorSpaceRetain(space);
    CGColorSpaceRelease(fColorspace);
    fColorspace = space;
}

} // namespace CA

namespace CAPlatform {

void present(CA::MetalLayer* layer, PresentedFrame frame)
{
    // A 2 x 3 frame must carry exactly 2 * 3 * 4 = 24 bytes; any other size is fatal.
    if (frame.pixels.size() != frame.width * frame.height * 4) {
        CFPlatform::fatal("CAPlatform::present", "the pixels are not width x height BGRA pixels");
    }
    auto shown = std::make_shared<const PresentedFrame>(std::move(frame));
    LayerAccess::setPresented(*layer, shown);
    // The observer hears the frame after the layer already shows it and its count has risen.
    if (std::shared_ptr<const FrameObserver> observer = frameObserver()) {
        (*observer)(layer, *shown);
    }
}

std::shared_ptr<const PresentedFrame> lastPresentedFrame(const CA::MetalLayer* layer)
{
    return LayerAccess::presented(*layer);
}

unsigned long presentedFrameCount(const CA::MetalLayer* layer)
{
    return LayerAccess::presentedCount(*layer);
}

void setFrameObserver(FrameObserver observer)
{
    // An empty function is stored as null, so present skips the call entirely.
    auto installed = observer ? std::make_shared<const FrameObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(gObserverLock);
    gObserver = std::move(installed);
}

} // namespace CAPlatform
