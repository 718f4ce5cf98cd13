#pragma once

// A view filling a window of the headless AppKit model at scale 1 or 2, on the process's default
// software GPU with one executor thread. Its display link ticks only when fired by hand, so frames
// are drawn when the caller asks, and each is awaited to its completion on the GPU.

#include "view/ViewWindow.h"

#include "UI/Metal/MetalRenderer.h"
#include "UI/View.h"
#include "UI/ViewMacCocoa.h"

#include <CoreVideoTesting/DisplayLinks.h>
#include <Foundation/NSObject.h>
#include <MetalTesting/Execution.h>

class ViewOnScreen
{
public:
    ViewOnScreen(double width, double height, int scale)
        : fThreads(1), fWindow(fView, scale == 2 ? ViewTesting::onRetinaScreen(width, height)
                                                 : ViewTesting::onMainScreen(width, height))
    {}

    Pellix::View& view() { return fView; }
    Pellix::MetalRenderer& renderer() { return ViewTesting::rendererOf(fView); }
    CA::MetalLayer* layer() { return fView.getHostView()->metalLayer(); }

    // From drawInMetalLayer:forView: to the frame's completion on the GPU.
    void drawFrame()
    {
        NS::AutoreleasePool pool;
        renderer().drawInMetalLayer(layer(), fView.getHostView());
        ViewTesting::waitForFrames(renderer().getMetalDevice());
    }

private:
    CoreVideoTesting::ManualLinks fLinks;
    MetalTesting::ExecutorThreads fThreads;
    Pellix::View fView;
    ViewTesting::ViewWindow fWindow;
};
