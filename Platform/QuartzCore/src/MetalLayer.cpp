#include "LayerAccess.h"

#include <CFPlatform/Object.h>

namespace CA {

MetalLayer::MetalLayer() = default;

MetalLayer::~MetalLayer()
{
    if (fDevice) {
        fDevice->release();
    }
    CGColorSpaceRelease(fColorspace);
}

void MetalLayer::setDevice(MTL::Device* device)
{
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
    if (frame.pixels.size() != frame.width * frame.height * 4) {
        CFPlatform::fatal("CAPlatform::present", "the pixels are not width x height BGRA pixels");
    }
    LayerAccess::setPresented(*layer, std::make_shared<const PresentedFrame>(std::move(frame)));
}

std::shared_ptr<const PresentedFrame> lastPresentedFrame(const CA::MetalLayer* layer)
{
    return LayerAccess::presented(*layer);
}

} // namespace CAPlatform
