#pragma once

// A window of the headless AppKit model showing a view that fills its content, and the drawing of a
// frame as the main loop runs it.

#include "UI/Region.h"
#include "UI/View.h"
#include "UI/ViewMacCocoa.h"

#include "UI/Metal/MetalRenderer.h"
#include "UI/Metal/MetalUtils.h"

#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <Foundation/NSObject.h>
#include <Metal/MTLCommandQueue.h>
#include <QuartzCoreTesting/Drawables.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ViewTesting {

// The main screen is at scale 1; the default second screen, 800 points high to the right of the
// main one at x 1920 with its top at the main one's top (y 1080), at scale 2.
inline NS::Rect onMainScreen(double width, double height)
{
    return NS::MakeRect(100, 100, width, height);
}
inline NS::Rect onRetinaScreen(double width, double height)
{
    return NS::MakeRect(2000, 500, width, height);
}

// Puts the view into a new window's content view, filling it; the window goes with the object.
// The view's display link ticks only when a test fires it: a link on its own thread measures the
// refresh period, and where the machine makes a frame take longer than that, the view draws only at
// the next tick, which may come after the main loop has run out of work.
class ViewWindow
{
public:
    ViewWindow(Pellix::View& view, NS::Rect contentRect) : fWindow(NS::Window::create(contentRect))
    {
        fWindow->setReleasedWhenClosed(false);
        fWindow->contentView()->addSubview(view.getHostView());
        view.SetRect({{0, 0}, contentRect.size.width, contentRect.size.height});
    }
    // Closing stops the display link; what it and the layer still had pending then runs, so that
    // nothing holds the view's host beyond the test.
    ~ViewWindow()
    {
        fWindow->close();
        CoreFoundationTesting::runUntilIdle();
        fWindow->release();
        AppKitTesting::resetApplication();
    }
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    NS::Window* window() const { return fWindow; }

private:
    CoreVideoTesting::ManualLinks fLinks;
    NS::Window* fWindow;
};

// Returns once the GPU has completed every frame committed on the device's queue so far: the queue
// runs its command buffers in order.
inline void waitForFrames(MTL::Device* device)
{
    NS::AutoreleasePool pool;
    MetalBackingStore::submitBufferSynchronously(
        Pellix::MetalUtils::demandCommandQueue(device)->commandBuffer());
}

// Runs the main loop until idle, a requested screen update becoming a frame, and waits for the frames.
inline void runFrames()
{
    CoreFoundationTesting::runUntilIdle();
    waitForFrames(Pellix::MetalUtils::demandMetalDevice());
}

inline Pellix::MetalRenderer& rendererOf(Pellix::View& view)
{
    return *view.getHostView()->renderer();
}

// The renderer's store, made first when it is still pending.
inline std::shared_ptr<BackingStore> backingOf(Pellix::MetalRenderer* renderer)
{
    renderer->maybeInitBuffers();
    return renderer->getBackingStoreImmediately();
}

// How many frames the view's layer has shown, once the GPU has completed those committed.
inline std::size_t framesOf(Pellix::View& view)
{
    waitForFrames(rendererOf(view).getMetalDevice());
    return QuartzCoreTesting::presentedFrameCount(view.getHostView()->metalLayer());
}

inline bool regionEquals(const Pellix::Region& region, const Pellix::Rect& rect)
{
    return region.IsEqual(Pellix::Region(rect));
}

} // namespace ViewTesting
