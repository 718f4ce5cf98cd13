/*
 * Takes snapshots of a window after a frame drawn from the current state has been shown. Both
 * picture functions first invalidate the whole view. The manual-clock one then fires the main
 * display's link once, drains the run loop and waits on an empty command buffer. The real-time one
 * draws at once, waits on the empty buffer, then polls the layer's count of shown frames until it
 * passes the count taken before drawing, giving up at a deadline.
 */
#include "WindowPicture.h"

#include <UI/Metal/MetalBackingStore.h>
#include <UI/Metal/MetalUtils.h>
#include <UI/ViewMacCocoa.h>

#include <AppKitTesting/Snapshots.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <Foundation/NSObject.h>
#include <Metal/MTLCommandQueue.h>
#include <QuartzCoreTesting/Drawables.h>

namespace UpdaterPictures {

// The renderer's queue completes its command buffers in order, each frame shown as its buffer
// completes: once an empty buffer committed after the frame's has completed, the frame is shown.
void awaitFramesCommitted()
{
    // The pool releases the command buffer and any other objects the Metal calls autorelease.
    NS::AutoreleasePool pool;
    MetalBackingStore::submitBufferSynchronously(
        Pellix::MetalUtils::demandCommandQueue(Pellix::MetalUtils::demandMetalDevice())->commandBuffer());
}

unsigned long framesShown(const Pellix::View& view)
{
    const Pellix::ViewMacCocoa* host = view.getHostView();
    return host != nullptr ? QuartzCoreTesting::presentedFrameCount(host->metalLayer()) : 0;
}

GoldenImages::Pixels pictureOnManualClock(Pellix::View& view, NS::Window* window)
{
    view.Inval();
    CoreVideoTesting::fire(CGMainDisplayID());
    CoreFoundationTesting::runUntilIdle();
    awaitFramesCommitted();
    return AppKitTesting::snapshot(window);
}

std::optional<GoldenImages::Pixels> pictureOnRealTime(Pellix::View& view, NS::Window* window,
                                                      std::chrono::milliseconds limit)
{
    // The count is taken before the view is invalidated, so only a frame shown after this draw
    // ends the wait.
    const unsigned long before = framesShown(view);
    view.Inval();
    view.DrawNow();
    awaitFramesCommitted();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (framesShown(view) <= before) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        // The loop runs for at most 5 ms and returns after one source is handled, so callbacks on
        // the main thread that report a shown frame can be delivered.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    }
    return AppKitTesting::snapshot(window);
}

} // namespace UpdaterPictures
