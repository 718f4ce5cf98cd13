// The host view's frame loop: the display link and its ticks, screen-update requests, the frame
// draw with the renderer's callbacks, the animation timer clients and the drawing throttle.

#include "ViewMacCocoa.h"

#include "DrawingContext.h"
#include "Pane.h"
#include "Region.h"

#include "Basics/SystemTime.h"

#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <Foundation/NSException.h>
#include <Foundation/NSLog.h>
#include <ScopedObjc.h>
#include <os/log.h>

#include <algorithm>
#include <numeric>

namespace Pellix {

namespace {

// While throttling, the decision is made again only after this long.
constexpr unsigned long long kThrottleRecheckNs = 5'001'000'000ull;
// The window of samples the throttle averages over.
constexpr unsigned long long kThrottleWindowNs = 2'000'000'000ull;
// Where drawIntoContext reports the exceptions it catches.
constexpr int kDrawIntoContextLine = 944;
constexpr const char* kDrawIntoContextName =
    "-[ViewMacCocoa drawIntoContext:sourceBacking:forTexture:inCommandBuffer:transactionsForRenderPass:]";

void sendAnimationTimerCallback(NS::Object* target, NS::Object*)
{
    static_cast<ViewMacCocoa*>(target)->animationTimerCallback();
}

void sendWindowWillClose(NS::Object* observer, NS::Notification* notification)
{
    static_cast<ViewMacCocoa*>(observer)->windowWillClose(notification);
}

std::uint64_t integerMean(const std::deque<std::uint64_t>& samples)
{
    if (samples.empty()) {
        return 0;
    }
    return std::accumulate(samples.begin(), samples.end(), std::uint64_t{0}) / samples.size();
}

double toMilliseconds(std::uint64_t ticks)
{
    return static_cast<double>(SystemTimeToNanoseconds(ticks)) * 1e-6;
}

// Ends a frame draw however it ends: the timer clients' pending changes are applied and the view is
// no longer drawing.
class FrameDrawScope
{
public:
    // Sets fCalling on entry. The destructor clears it before calling updateTimerClients, so the
    // deferred additions and removals are actually applied.
    FrameDrawScope(bool& calling, bool& drawing, ViewMacCocoa& host)
        : fCalling(calling), fDrawing(drawing), fHost(host)
    {
        fCalling = true;
    }
    ~FrameDrawScope()
    {
        fCalling = false;
        fHost.updateTimerClients();
        fDrawing = false;
    }
    FrameDrawScope(const FrameDrawScope&) = delete;
    FrameDrawScope& operator=(const FrameDrawScope&) = delete;

private:
    bool& fCalling;
    bool& fDrawing;
    ViewMacCocoa& fHost;
};

// Unbinds the drawing context from the frame's pixels however the drawing ends.
class DrawEventBinding
{
public:
    DrawEventBinding(DrawingContext& context, std::shared_ptr<ScrollableBuffer> backing, CGContextRef cg,
                     float alpha)
        : fContext(context)
    {
        fContext.SetDrawEventContextInfo(std::move(backing), cg, alpha);
    }
    // Resets the context to no backing, no CG context and alpha 1.
    ~DrawEventBinding() { fContext.SetDrawEventContextInfo(nullptr, nullptr, 1.0f); }
    DrawEventBinding(const DrawEventBinding&) = delete;
    DrawEventBinding& operator=(const DrawEventBinding&) = delete;

private:
    DrawingContext& fContext;
};

} // namespace

// Runs on the display link's thread. It records each tick's refresh period under the interval
// lock, which maybeThrottleDrawing reads on the main thread. It then queues animationTimerCallback
// on the main thread without waiting.
CVReturn DispatchRenderLoop(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp* outputTime,
                            CVOptionFlags, CVOptionFlags*, void* context)
{
    if (context == nullptr) {
        return kCVReturnSuccess;
    }
    auto* host = static_cast<ViewMacCocoa*>(context);
    if (outputTime->videoTimeScale > 0) {
        // The period is videoRefreshPeriod / videoTimeScale seconds, in nanoseconds. For example,
        // 1001 / 60000 gives 16,683,333 ns. A time scale of 0 skips the sample.
        const auto intervalNs = static_cast<std::uint64_t>(
            static_cast<double>(outputTime->videoRefreshPeriod * 1'000'000'000) / outputTime->videoTimeScale);
        std::lock_guard lock(host->fDisplayLinkIntervalLock);
        host->fDisplayLinkIntervalAvg.push(NanosecondsToSystemTime(intervalNs), GetSystemTime());
    }
    host->performSelectorOnMainThread(sendAnimationTimerCallback, nullptr, false);
    return kCVReturnSuccess;
}

// Always stops the old link first, so at most one runs. The link is kept only if every setup step
// succeeds. On any failure it is released, and fDisplayLink stays null.
void ViewMacCocoa::startAnimationTimer()
{
    stopAnimationTimer();
    fRestartLinkWhenShown = false;
    NS::Window* hostWindow = window();
    NS::Screen* screen = hostWindow != nullptr ? hostWindow->screen() : nullptr;
    if (fPellixView == nullptr || screen == nullptr) {
        return;
    }
    CVDisplayLinkRef link = nullptr;
    if (CVDisplayLinkCreateWithActiveCGDisplays(&link) != kCVReturnSuccess) {
        return;
    }
    if (CVDisplayLinkSetOutputCallback(link, DispatchRenderLoop, this) != kCVReturnSuccess ||
        CVDisplayLinkSetCurrentCGDisplay(link, displayOfScreen(screen)) != kCVReturnSuccess ||
        CVDisplayLinkStart(link) != kCVReturnSuccess) {
        CVDisplayLinkRelease(link);
        return;
    }
    fDisplayLink = link;
    fObservedWindow = hostWindow;
    // Only the host window's close is observed, so a close stops the link and marks it for
    // restart.
    NS::NotificationCenter::defaultCenter().addObserver(this, sendWindowWillClose,
                                                        NS::WindowWillCloseNotification, hostWindow);
}

void ViewMacCocoa::stopAnimationTimer()
{
    if (fObservedWindow != nullptr) {
        // Removes every observation registered for this host, not only the window-close one.
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        fObservedWindow = nullptr;
    }
    if (fDisplayLink != nullptr) {
        CVDisplayLinkStop(fDisplayLink);
        CVDisplayLinkRelease(fDisplayLink);
        fDisplayLink = nullptr;
    }
    // Without ticks a throttled update would wait for ever: updates draw at once until a link runs
    // and the throttle decides again.
    fThrottling = false;
    fScreenUpdateRequested = false;
}

void ViewMacCocoa::windowWillClose(NS::Notification* notification)
{
    if (notification->object() == window()) {
        stopAnimationTimer();
        fRestartLinkWhenShown = true;
    }
}

// Called from requestScreenUpdate and registerTimerClient. A link stopped by a window close comes
// back once the window is visible again.
void ViewMacCocoa::restartLinkIfShownAgain()
{
    NS::Window* hostWindow = window();
    if (fRestartLinkWhenShown && hostWindow != nullptr && hostWindow->isVisible()) {
        startAnimationTimer();
    }
}

void ViewMacCocoa::animationTimerCallback()
{
    // Ticks that arrive after the link was stopped, or after the view was unbound, are ignored.
    if (fPellixView == nullptr || fDisplayLink == nullptr || !CVDisplayLinkIsRunning(fDisplayLink)) {
        return;
    }
    // A client may destroy the view, and with it this host's last owner.
    const Cocoa::scoped_objc<ViewMacCocoa> keepAlive(this, Cocoa::Retain{});
    if (fRenderer != nullptr && fMetalLayer != nullptr) {
        // Clients are called from a copy of the list, because animate may register or unregister
        // clients.
        const std::vector<TimerClient*> clients = fTimerClients;
        for (TimerClient* client : clients) {
            // One removed by an earlier client may be gone.
            if (std::find(fTimerClients.begin(), fTimerClients.end(), client) != fTimerClients.end()) {
                client->animate();
            }
        }
    }
    if (fPellixView == nullptr) {
        return;
    }
    // While throttling, each tick turns at most one pending request into a redisplay.
    if (fThrottling && fScreenUpdateRequested && fMetalLayer != nullptr) {
        fMetalLayer->setNeedsDisplay();
        fScreenUpdateRequested = false;
    }
    maybeThrottleDrawing();
}

// A request is dropped while drawing, with no layer, or when one is already pending. Without
// throttling, it marks the layer for display at once.
void ViewMacCocoa::requestScreenUpdate()
{
    if (fDrawingNow || fMetalLayer == nullptr || fScreenUpdateRequested) {
        return;
    }
    restartLinkIfShownAgain();
    fScreenUpdateRequested = true;
    if (!fThrottling) {
        fMetalLayer->setNeedsDisplay();
    }
}

// maybeThrottleDrawing runs at the start of each draw. fDrawingNow makes requests made during the
// draw drop out.
void ViewMacCocoa::displayLayer(CA::Layer*)
{
    fDrawFpsProfiler.pushTime();
    fDrawingNow = true;
    fLastDrawCallTime = GetSystemTime();
    maybeThrottleDrawing();
    // A client may destroy the view, and with it this host's last owner.
    const Cocoa::scoped_objc<ViewMacCocoa> keepAlive(this, Cocoa::Retain{});
    // Declared after keepAlive, so it is destroyed first: the deferred client changes are applied
    // while the host is still alive.
    FrameDrawScope scope(fCallingTimerClients, fDrawingNow, *this);
    if (fRenderer != nullptr && fMetalLayer != nullptr) {
        // Requests made from here on are dropped while drawing; clearing the pending one first
        // keeps a draw that throws from blocking every later request.
        fScreenUpdateRequested = false;
        for (TimerClient* client : fTimerClients) {
            // Removals wait for the end of the draw, but one removed by an earlier client may be gone.
            if (fRemovedTimerClients.count(client) == 0) {
                client->viewWillRender();
            }
        }
        if (fPellixView != nullptr) {
            fRenderer->drawInMetalLayer(fMetalLayer, this);
        }
    }
    // The clock is read again: the duration covers the renderer's work.
    const std::uint64_t now = GetSystemTime();
    // Each sample runs from the start of this draw to now, stamped with now, and is averaged later
    // by maybeThrottleDrawing.
    fDrawDurationAvg.push(now - *fLastDrawCallTime, now);
}

// A new client gets the view at once, but joins fTimerClients only when updateTimerClients is not
// deferred by a frame draw.
void ViewMacCocoa::registerTimerClient(TimerClient* client)
{
    if (client == nullptr) {
        return;
    }
    if (std::find(fTimerClients.begin(), fTimerClients.end(), client) != fTimerClients.end()) {
        // A removal still pending from this frame draw is taken back: the client's last call wins.
        if (fRemovedTimerClients.erase(client) != 0) {
            client->setView(fPellixView);
        }
        return;
    }
    fAddedTimerClients.insert(client);
    client->setView(fPellixView);
    fRemovedTimerClients.erase(client);
    updateTimerClients();
    restartLinkIfShownAgain();
}

// The client loses its view at once. Its removal from the list waits until the end of a frame draw
// if one is running.
void ViewMacCocoa::unregisterTimerClient(TimerClient* client)
{
    if (client == nullptr) {
        return;
    }
    fRemovedTimerClients.insert(client);
    client->setView(nullptr);
    fAddedTimerClients.erase(client);
    updateTimerClients();
}

// Removals are applied before additions. register and unregister each take the client out of the
// other set, so no client is in both.
void ViewMacCocoa::updateTimerClients()
{
    if (fCallingTimerClients) {
        return;
    }
    for (TimerClient* client : fRemovedTimerClients) {
        auto found = std::find(fTimerClients.begin(), fTimerClients.end(), client);
        if (found != fTimerClients.end()) {
            fTimerClients.erase(found);
        }
    }
    for (TimerClient* client : fAddedTimerClients) {
        if (std::find(fTimerClients.begin(), fTimerClients.end(), client) == fTimerClients.end()) {
            fTimerClients.push_back(client);
        }
    }
    fRemovedTimerClients.clear();
    fAddedTimerClients.clear();
}

// While throttling, the decision stands until kThrottleRecheckNs after the last check. When not
// throttling, every call decides again.
void ViewMacCocoa::maybeThrottleDrawing()
{
    const std::uint64_t now = GetSystemTime();
    if (fThrottling && SystemTimeToNanoseconds(now - fTimeOfLastThrottleCheck) < kThrottleRecheckNs) {
        return;
    }
    std::uint64_t refreshPeriod = 0;
    std::uint64_t callbackPeriod = 0;
    {
        std::lock_guard lock(fDisplayLinkIntervalLock);
        const auto& intervals = fDisplayLinkIntervalAvg.values();
        if (!intervals.empty()) {
            // The slowest recorded display-link interval is taken as the refresh period. The
            // shortest draw interval is used only in the log.
            refreshPeriod = *std::max_element(intervals.begin(), intervals.end());
        }
        const auto& drawIntervals = fDrawFpsProfiler.intervals().values();
        if (!drawIntervals.empty()) {
            callbackPeriod = *std::min_element(drawIntervals.begin(), drawIntervals.end());
        }
    }
    // Nothing is decided until the link has recorded an interval and a renderer exists.
    if (refreshPeriod == 0 || fRenderer == nullptr) {
        return;
    }
    const std::uint64_t window = NanosecondsToSystemTime(kThrottleWindowNs);
    // Clamped so that a clock value below the window does not wrap around.
    const std::uint64_t start = now > window ? now - window : 0;
    const std::uint64_t gpuDuration = fRenderer->getAverageCommandBufferDurationForStartTime(start, now);
    const std::uint64_t cpuDuration = integerMean(fDrawDurationAvg.extractTimeRange(start, now));
    const std::uint64_t renderDuration = cpuDuration + gpuDuration;

    const bool wasThrottling = fThrottling;
    // Throttles when CPU plus GPU time reaches the refresh period. For example, 9 ms + 8 ms = 17
    // ms against 16.7 ms turns it on.
    fThrottling = renderDuration >= refreshPeriod;
    // Logs only a change of state, and only while there are timer clients.
    if (fThrottling != wasThrottling && !fTimerClients.empty()) {
        os_log(OS_LOG_DEFAULT,
               fThrottling
                   ? "Throttle enabled: Render duration: %f ms, Refresh period: %f ms, Render callback "
                     "period: %f"
                   : "Throttle disabled: Render duration: %f ms, Refresh period: %f ms, Render callback "
                     "period: %f",
               toMilliseconds(renderDuration), toMilliseconds(refreshPeriod), toMilliseconds(callbackPeriod));
    }
    if (fThrottling) {
        fTimeOfLastThrottleCheck = now;
    }
}

bool ViewMacCocoa::isDirty()
{
    const Region* invalid = GetInvalRegion(fPellixView);
    return invalid != nullptr && !invalid->IsEmpty();
}

void ViewMacCocoa::collectLayers(LayerCollector* collector, Region* region)
{
    if (fPellixView == nullptr) {
        return;
    }
    // The view's local rect is added to the region only when a root pane exists to collect layers
    // into it.
    if (std::shared_ptr<Pane> root = fPellixView->getRootPane()) {
        region->Union(fPellixView->GetLocalRect());
        root->dispatchCollectLayers(*collector, *region, Point{0, 0}, fPellixView->GetAlpha());
    }
}

float ViewMacCocoa::getMainTextureAlpha()
{
    return fPellixView != nullptr ? fPellixView->GetAlpha() : 1.0f;
}

void ViewMacCocoa::postRenderCallback(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                                      RenderTransactions* transactions)
{
    // A client may remove GPU layers while it encodes: the round goes over the layers as they were,
    // kept alive until it ends, and leaves out those removed meanwhile.
    std::vector<Cocoa::scoped_objc<GPULayerView>> layers;
    for (GPULayerView* layerView : fGPULayers) {
        layers.emplace_back(layerView, Cocoa::Retain{});
    }
    for (const Cocoa::scoped_objc<GPULayerView>& layerView : layers) {
        if (layerView->getOwner() == this) {
            layerView->renderIntoTexture(texture, commandBuffer, transactions);
        }
    }
}

void ViewMacCocoa::drawIntoContext(CGContextRef context, std::shared_ptr<ScrollableBuffer> backing,
                                   MTL::Texture*, MTL::CommandBuffer* commandBuffer,
                                   RenderTransactions* transactions)
{
    // Objects autoreleased during the render are drained here. Exceptions are logged and not
    // rethrown, so the renderer's caller carries on.
    NS::AutoreleasePool pool;
    try {
        doCpuRender(context, std::move(backing), commandBuffer, transactions);
    } catch (const NS::Exception&) {
        NSLog(CFSTR("%s (line %d) Caught an obj-c exception!\n"), kDrawIntoContextName, kDrawIntoContextLine);
    } catch (...) {
        NSLog(CFSTR("%s (line %d) Caught a c++ exception!\n"), kDrawIntoContextName, kDrawIntoContextLine);
    }
}

// Draws nothing when there is no invalid region. The region is cleared only after both passes
// complete, so a draw that throws leaves it invalid.
void ViewMacCocoa::doCpuRender(CGContextRef cg, std::shared_ptr<ScrollableBuffer> backing,
                               MTL::CommandBuffer*, RenderTransactions*)
{
    Region* invalid = GetInvalRegion(fPellixView);
    if (invalid == nullptr || invalid->IsEmpty()) {
        return;
    }
    // Alpha is multiplied up the superview chain. For example, 0.5 under a superview at 0.8 gives
    // 0.4.
    float alpha = fAlpha;
    for (ViewMacCocoa* superview = fSuperview; superview != nullptr; superview = superview->fSuperview) {
        alpha *= superview->fAlpha;
    }
    {
        // Made first, so the context is still bound while the saved states are restored.
        DrawEventBinding binding(*fContext, std::move(backing), cg, alpha);
        fContext->SetAlpha(alpha);
        {
            DrawingContext::WithSavedState saved(*fContext);
            // The first pass clears each rectangle of the invalid region and then lets the view
            // draw, clipped to that region.
            const Region cleared(*invalid);
            fContext->Clip(cleared);
            std::vector<Rect> rects;
            cleared.GetRects(rects);
            for (const Rect& rect : rects) {
                fContext->ClearRect(rect);
            }
            fPellixView->DoDraw(*fContext);
        }
        {
            DrawingContext::WithSavedState saved(*fContext);
            fContext->Clip(*invalid);
            if (std::shared_ptr<Pane> root = fPellixView->getRootPane()) {
                // The invalid region itself is narrowed to the view's local rect before the root
                // pane draws into it.
                invalid->Intersect(Region(fPellixView->GetLocalRect()));
                root->Draw(*fContext, *invalid);
            }
        }
    }
    invalid->Clear();
}

} // namespace Pellix
