#pragma once

#include <CAPlatform/Layers.h>

#include "DrawablePool.h"

namespace CAPlatform {

// The Platform seam's way into the layers' state that product code only reads.
struct LayerAccess
{
    static bool& contentsAreFlipped(CA::Layer& layer) { return layer.fContentsAreFlipped; }
    static void changed(CA::Layer& layer, CFStringRef key, CFTypeRef newValue)
    {
        layer.didChangeValueForKey(key, newValue);
    }
    static std::shared_ptr<const PresentedFrame> presented(const CA::MetalLayer& layer)
    {
        std::lock_guard lock(layer.fPresentedLock);
        return layer.fPresented;
    }
    // Shows the frame and counts it.
    static void setPresented(CA::MetalLayer& layer, std::shared_ptr<const PresentedFrame> frame)
    {
        std::lock_guard lock(layer.fPresentedLock);
        layer.fPresented = std::move(frame);
        ++layer.fPresentedCount;
    }
    static unsigned long presentedCount(const CA::MetalLayer& layer)
    {
        std::lock_guard lock(layer.fPresentedLock);
        return layer.fPresentedCount;
    }
    static DrawablePool& drawables(CA::MetalLayer& layer) { return *layer.fDrawables; }
};

} // namespace CAPlatform
