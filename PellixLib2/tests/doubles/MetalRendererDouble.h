#pragma once

// The renderer as a CPU double until the GPU compositor is built. Its backing is a ScrollableBuffer
// of the drawable size with a CoreGraphics bitmap context over it, set up as the real renderer sets
// up its context (drawing in points, y down for a flipped backing). A frame calls the client in the
// real renderer's order, recorded in `calls` ("isDirty", "preRenderCallback", "drawIntoContext",
// "collectLayers", "getMainTextureAlpha", "postRenderCallback", "present"), shows the backing
// multiplied by the main texture alpha and upright on the layer, and pushes `gpuDuration` stamped
// with the current time as the frame's GPU time.

#include "CollectCallsDouble.h"
#include "UI/Geometry.h"
#include "UI/Metal/MetalRenderer.h"
#include "UI/Metal/ScrollableBuffer.h"
#include "Util/TimestampedAverager.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pellix {

struct MetalRenderer::Impl
{
    struct Scroll
    {
        CGRect viewport;
        CGSize amount;
    };

    ~Impl();

    // Not retained: the layer belongs to the view that owns the renderer.
    CA::MetalLayer* layer = nullptr;
    bool preserveContents = false;
    std::shared_ptr<ScrollableBuffer> backing;
    CGContextRef context = nullptr;
    double scale = 1.0;
    bool flipped = false;

    // The GPU time each frame reports, in system time units; set by the test.
    std::uint64_t gpuDuration = 0;
    std::mutex durationLock;
    TimestampedAverager<std::uint64_t, 10> durations;

    std::vector<std::string> calls;
    // The layer collector's calls of the last frame.
    std::vector<PaneDoubles::CollectCall> collected;
    std::vector<Scroll> scrolls;
    std::vector<std::string> frameCaptures;
};

} // namespace Pellix
