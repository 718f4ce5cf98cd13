// What the view offers the frame loop and the GPU code: screen-update requests, its backing
// properties, GPU layers and frame captures, its alpha, the animation-timer clients and the
// performance figures of its frames.

#include "View.h"

#include "Metal/GPULayer.h"
#include "Metal/MetalRenderer.h"
#include "Pane.h"
#include "ViewMacCocoa.h"

#include "Basics/SystemTime.h"

#include <CoreFoundation/CFString.h>
#include <CoreVideo/CVDisplayLink.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSURL.h>

namespace Pellix {

namespace {

// The figures are averaged over the last two seconds.
constexpr unsigned long long kStatsWindowNs = 2000000000ULL;

// The integer mean of the samples stamped strictly inside (start, end); 0 for none.
template <typename Averager>
std::uint64_t meanInRange(const Averager& averager, unsigned long long start, unsigned long long end)
{
    // The averager hands back the samples stamped inside the range; the integer sum and division
    // below run over that copy.
    const auto samples = averager.extractTimeRange(start, end);
    // An empty range returns 0, so the division below never divides by zero.
    if (samples.empty()) {
        return 0;
    }
    unsigned long long sum = 0;
    for (unsigned long long sample : samples) {
        sum += sample;
    }
    // Integer division truncates: samples 3, 4 and 4 sum to 11, and 11 / 3 gives 3.
    return sum / samples.size();
}

} // namespace

void View::requestScreenUpdate()
{
    // Without a host view the request is dropped; nothing is kept to send later.
    if (ViewMacCocoa* host = getHostView()) {
        host->requestScreenUpdate();
    }
}

bool View::isRenderingFrame()
{
    ViewMacCocoa* host = getHostView();
    // False whenever the view has no host, as well as outside the host's drawing.
    return host && host->isDrawingNow();
}

PlatformViewBackingProperties View::getBackingProperties() const
{
    ViewMacCocoa* host = getHostView();
    CA::MetalLayer* layer = host ? host->metalLayer() : nullptr;
    // Without a host or a Metal layer the properties come from a default Impl rather than from any
    // device.
    if (!layer) {
        return PlatformViewBackingProperties(PlatformViewBackingProperties::Impl{});
    }
    // Device, scale, colour space and flip are read from the layer and host on each call; nothing
    // is cached here, so a change of screen shows on the next call.
    return PlatformViewBackingProperties(PlatformViewBackingProperties::Impl{
        layer->device(), host->getBackingScaleFactor(), layer->colorspace(), layer->contentsAreFlipped()});
}

PlatformViewBackingProperties getBackingProperties(View* view)
{
    return view ? view->getBackingProperties()
                : PlatformViewBackingProperties(PlatformViewBackingProperties::Impl{});
}

double View::getBackingScale() const
{
    ViewMacCocoa* host = getHostView();
    // 1.0 is the scale when there is no host, the same fallback the scratch drawing context uses.
    return host ? host->getBackingScaleFactor() : 1.0;
}

void NotifyPanesOfBackingChange(View* view)
{
    // A null view or a view without a root pane does nothing; the panes get properties freshly
    // read from the view.
    if (std::shared_ptr<Pane> root = view ? view->getRootPane() : nullptr) {
        root->dispatchBackingPropertiesChanged(view->getBackingProperties());
    }
}

std::shared_ptr<DelegatingBackingManager<View>> View::getBackingManager() const
{
    return fBackingManager;
}

bool View::canRequestGpuLayer() const
{
    return true;
}

std::shared_ptr<GPULayer> View::requestGpuLayer()
{
    ViewMacCocoa* host = getHostView();
    GPULayerView* layerView = host ? host->requestNewGpuLayer() : nullptr;
    // The GPULayer wraps the new layer view together with its host; if the host makes no layer
    // view, the result is null.
    return layerView ? std::make_shared<GPULayer>(layerView, host) : nullptr;
}

void View::captureGpuFrame()
{
    // The pool drains objects autoreleased while the URL is made and the capture is set up, when
    // the call returns.
    NS::AutoreleasePool pool;
    ViewMacCocoa* host = getHostView();
    MetalRenderer* renderer = host ? host->renderer() : nullptr;
    if (!renderer) {
        return;
    }
    // A relative path, so Foundation resolves it against the process's current directory.
    NS::URL url = NS::fileURLWithPath(CFSTR("Captures/frameCapture.gputrace"), false);
    renderer->doFrameCapture(url);
    CFRelease(url);
    // A screen update is requested after the capture is set up, so that a frame is drawn
    // afterwards.
    requestScreenUpdate();
}

View::PerformanceStats View::getPerformanceStats() const
{
    const unsigned long long now = GetSystemTime();
    // The two-second window in system-time units, the units GetSystemTime and the sample stamps
    // are compared in.
    const unsigned long long window = NanosecondsToSystemTime(kStatsWindowNs);
    ViewMacCocoa* host = getHostView();
    // When the clock is still below the window, the early return keeps the unsigned subtraction
    // below from wrapping.
    if (!host || now < window) {
        return {};
    }
    const unsigned long long start = now - window;
    PerformanceStats stats;
    if (CVDisplayLinkRef link = host->displayLink()) {
        // The display link gives its period in seconds; times 1e9 is nanoseconds, e.g. 1/60 s
        // becomes about 16,666,667 ns before conversion to system time. Without a display link
        // refreshPeriod keeps its default.
        const double periodNs = CVDisplayLinkGetActualOutputVideoRefreshPeriod(link) * 1e9;
        stats.refreshPeriod = NanosecondsToSystemTime(static_cast<unsigned long long>(periodNs));
    }
    // Draw intervals, drag intervals and draw durations are averaged over the same window; each is
    // 0 when no sample falls inside it.
    stats.averageDrawInterval = meanInRange(host->drawFpsProfiler().intervals(), start, now);
    stats.averageDragInterval = meanInRange(host->mouseDraggedFpsProfiler().intervals(), start, now);
    stats.averageDrawDuration = meanInRange(host->drawDurationAvg(), start, now);
    if (MetalRenderer* renderer = host->renderer()) {
        // The renderer averages its command-buffer durations over the same start and end; without
        // a renderer the field keeps its default.
        stats.averageCommandBufferDuration =
            renderer->getAverageCommandBufferDurationForStartTime(start, now);
    }
    return stats;
}

void View::registerTimerClient(AnimationTimerClient* client)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->registerTimerClient(client);
    }
}

void View::unregisterTimerClient(AnimationTimerClient* client)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->unregisterTimerClient(client);
    }
}

void View::SetAlpha(float alpha)
{
    ViewMacCocoa* host = getHostView();
    if (!host) {
        return;
    }
    // The host's alpha is set first, then the host and every view below it ask for a screen update
    // so the new alpha is drawn.
    host->setAlpha(alpha);
    InvalViewAndAllSubs(host);
}

float View::GetAlpha() const
{
    ViewMacCocoa* host = getHostView();
    // 1.0, fully opaque, is reported when there is no host.
    return host ? host->alpha() : 1.0f;
}

void InvalViewAndAllSubs(NS::View* view)
{
    if (!view) {
        return;
    }
    // Subviews are updated before the view itself, depth first, down the whole tree.
    const std::vector<NS::View*> subviews = view->subviews();
    for (NS::View* subview : subviews) {
        InvalViewAndAllSubs(subview);
    }
    // Only views that are library hosts can ask for a screen update; other native subviews are
    // walked through but not updated themselves.
    if (auto* host = dynamic_cast<ViewMacCocoa*>(view)) {
        host->requestScreenUpdate();
    }
}

} // namespace Pellix
