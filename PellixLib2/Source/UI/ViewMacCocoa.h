#pragma once

// The platform view that every View creates for itself and owns. It carries the view onto
// the screen: it owns the view's Metal layer, renderer and drawing context, its GPU layer views and
// its drag state, keeps the layer's size, scale and colour space in step with the window, and turns
// AppKit's mouse, key, wheel and drag events into the view's dispatch operations with view-local
// points (the view is flipped: (0, 0) is its top left) and the library's modifier word.
//
// Its frame loop (ViewMacCocoaFrameLoop.cpp) draws the view in frames paced by a display link of
// the window's display: each tick runs the view's animation clients on the main thread, each frame
// has the renderer composite the view and redraws the invalid region on the CPU through the panes.
// When CPU plus GPU time per frame reaches the display's refresh period, screen updates wait for
// the next tick (throttled drawing).
//
// Everything runs on the main thread but the display-link callback, which only records the refresh
// interval under its lock and posts the tick.

#include "Geometry.h"
#include "Metal/GPULayerView.h"
#include "Metal/MetalRenderer.h"
#include "View.h"

#include "UString/UString.h"
#include "Util/FPSProfiler.h"
#include "Util/TimestampedAverager.h"

#include <AppKit/NSDragging.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSView.h>
#include <CoreVideo/CVDisplayLink.h>
#include <Foundation/NSNotification.h>
#include <QuartzCore/CAMetalLayer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace NS {
class Screen;
}

namespace Pellix {

class DrawingContext;
class Pasteboard;
class PngImage;

class ViewMacCocoa : public NS::View,
                     public NS::DraggingSource,
                     public CA::LayerDelegate,
                     public MetalRendererClient,
                     public GPULayerDelegate
{
public:
    using TimerClient = Pellix::View::AnimationTimerClient;

    // Allocated and initialised, retained once for the caller, with a Metal layer and its renderer.
    static ViewMacCocoa* create();

    // The library's modifier word of AppKit modifier flags: command 0x0100, shift 0x0200, option
    // 0x0800, control 0x1000; every other flag is dropped.
    static unsigned int convertCocoaModsToPellixMods(unsigned long modifierFlags);

    // Binds the view (NULL unbinds) and gives it a new drawing context.
    void setPellixView(Pellix::View* view);
    // What the renderer reads the invalid region of.
    Pellix::View* pellixView() const { return fPellixView; }
    // The parent view and its host, recorded by View::addView.
    void setPellixParentView(Pellix::View* parent) { fPellixParentView = parent; }
    Pellix::View* pellixParentView() const { return fPellixParentView; }
    void setRecordedSuperview(ViewMacCocoa* superview) { fSuperview = superview; }
    ViewMacCocoa* recordedSuperview() const { return fSuperview; }

    DrawingContext* drawingContext() const { return fContext.get(); }
    CA::MetalLayer* metalLayer() const { return fMetalLayer; }
    MetalRenderer* renderer() const { return fRenderer; }

    float alpha() const { return fAlpha; }
    void setAlpha(float alpha) { fAlpha = alpha; }
    bool clickThrough() const { return fClickThrough; }
    void setClickThrough(bool clickThrough) { fClickThrough = clickThrough; }
    bool isEnabled() const { return fEnabled; }
    void setEnabled(bool enabled) { fEnabled = enabled; }
    // While the cursor is hidden by View::ShowMouse, drags report their movement, not positions.
    bool isMouseHidden() const { return fMouseHidden; }
    Point mouseHidePoint() const { return fMouseHidePoint; }
    void setMouseHidden(bool hidden, Point hidePoint);
    const std::string& debugName() const { return fDebugName; }
    void setDebugName(std::string name) { fDebugName = std::move(name); }

    // Drag source state, filled by the view's application before a drag.
    void EnableSourceDraggingInDoTrack(bool enable, std::shared_ptr<PngImage> image);
    void SetDraggingSourceTypes(std::vector<UString> types) { fDragTypes = std::move(types); }
    const std::vector<UString>& GetSourceDraggingTypes() const { return fDragTypes; }
    Pasteboard& GetSourcePasteboard() const { return *fSourcePasteboard; }

    // NS::View.
    bool isFlipped() const override { return true; }
    // Not opaque while the view has transparent parts (feature 5); NO without a view.
    bool isOpaque() const override;
    NS::Rect frame() const override;
    void setFrame(NS::Rect frame) override;
    // Keeps the frame recorded by setFrame in step.
    void setFrameSize(NS::Size size) override;
    CA::Layer* makeBackingLayer() override;
    void viewDidChangeBackingProperties() override;
    void observeValueForKeyPath(CFStringRef keyPath, NS::Object* object, CFDictionaryRef change,
                                void* context) override;
    bool acceptsFirstResponder() override { return !fClickThrough; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool acceptsFirstMouse(NS::Event*) override { return !fClickThrough; }
    bool mouseDownCanMoveWindow() override { return fClickThrough; }
    void mouseDown(NS::Event* event) override;
    void mouseDragged(NS::Event* event) override;
    void mouseUp(NS::Event* event) override;
    void mouseMoved(NS::Event* event) override;
    void mouseEntered(NS::Event* event) override;
    void mouseExited(NS::Event* event) override;
    void updateTrackingAreas() override;
    void scrollWheel(NS::Event* event) override;
    void keyDown(NS::Event* event) override;
    void cancelOperation(NS::Object* sender) override;
    void viewDidHide() override;
    void viewDidUnhide() override;
    NS::DragOperation draggingEntered(NS::DraggingInfo* info) override;
    NS::DragOperation draggingUpdated(NS::DraggingInfo* info) override;
    void draggingExited(NS::DraggingInfo* info) override;
    bool prepareForDragOperation(NS::DraggingInfo*) override { return true; }
    bool performDragOperation(NS::DraggingInfo* info) override;
    void concludeDragOperation(NS::DraggingInfo*) override {}
    NS::Selector methodForSelector(NS::SEL selector) const override;

    // NS::DraggingSource: a drag out of the view offers a copy, local or not, whatever modifier keys
    // are held; how the drag goes changes nothing here and no files are promised.
    NS::DragOperation draggingSourceOperationMaskForLocal(bool) override { return NS::DragOperationCopy; }
    bool ignoreModifierKeysWhileDragging() override { return true; }
    void draggedImageBeganAt(NS::Image*, NS::Point) override {}
    void draggedImageMovedTo(NS::Image*, NS::Point) override {}
    void draggedImageEndedAtDeposited(NS::Image*, NS::Point, bool) override {}
    void draggedImageEndedAtOperation(NS::Image*, NS::Point, NS::DragOperation) override {}
    NS::Array namesOfPromisedFilesDroppedAtDestination(NS::URL) override { return nullptr; }

    // Sizes the drawable and the renderer's backing from the frame and the scale, tells the panes
    // and the GPU layer views, and with YES invalidates the view.
    void updateBackingSize(bool invalidate);
    // The event's location in this view.
    Point localPointFromEvent(NS::Event* event) const;
    // The mouse-down event while it is being dispatched; NULL otherwise.
    NS::Event* currentMouseDownEvent() const { return fCurrentMouseDownEvent; }
    void dispatchMouseDragged(NS::Event* event);
    void dispatchMouseMoved(NS::Event* event);
    // Replaces the tracking rectangle by one over the frame's size, for a view tracking the pointer.
    void MaybeAddTrackingRects();
    // The first sibling below this view, in its recorded superview, whose hitTest finds a view at
    // the event's location; NULL when none does.
    NS::View* FindNextViewDownChain(NS::Event* event) const;
    // Sends the selector with the event to the next view down the chain, or to the recorded
    // superview when there is none.
    void forwardEvent(NS::SEL selector, NS::Event* event);
    // What a host without a view answers a drag: generic.
    NS::DragOperation dragOperationForDraggingInfo(NS::DraggingInfo* info) const;

    // The amount rounded to whole device pixels, in points.
    Size getDeviceAlignedScrollAmountForViewport(const Rect& viewport, const Size& nominal);
    // Moves the rendered pixels of the viewport by the device-aligned amount and answers it.
    Size scrollViewport(const Rect& viewport, const Size& amount);

    // A new GPU layer view over the bounds, owned by this view's list.
    GPULayerView* requestNewGpuLayer();
    // Detaches the layer view and drops it from the list; an unknown one is ignored.
    void removeGpuLayer(GPULayerView* layerView);
    void invalForGPULayer(GPULayerView* layerView) override;

    // Frame loop.
    void startAnimationTimer();
    void stopAnimationTimer();
    void windowWillClose(NS::Notification* notification);
    void registerTimerClient(TimerClient* client);
    void unregisterTimerClient(TimerClient* client);
    void updateTimerClients();
    void animationTimerCallback();
    void maybeThrottleDrawing();
    bool isDrawingThrottled() const { return fThrottling; }
    // Asks for a frame: at once while not throttled, at the next tick while throttled.
    void requestScreenUpdate();
    bool isDrawingNow() const { return fDrawingNow; }
    CVDisplayLinkRef displayLink() const { return fDisplayLink; }
    const FPSProfiler& drawFpsProfiler() const { return fDrawFpsProfiler; }
    const FPSProfiler& mouseDraggedFpsProfiler() const { return fMouseDraggedFpsProfiler; }
    const TimestampedAverager<std::uint64_t, 20>& drawDurationAvg() const { return fDrawDurationAvg; }

    // CA::LayerDelegate: the frame draw.
    void displayLayer(CA::Layer* layer) override;

    // MetalRendererClient.
    void drawIntoContext(CGContextRef context, std::shared_ptr<ScrollableBuffer> backing,
                         MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                         RenderTransactions* transactions) override;
    void preRenderCallback(MTL::Texture*, MTL::CommandBuffer*) override {}
    void postRenderCallback(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                            RenderTransactions* transactions) override;
    double getBackingScaleFactor() override;
    bool isDirty() override;
    void collectLayers(LayerCollector* collector, Region* region) override;
    float getMainTextureAlpha() override;
    void doCpuRender(CGContextRef context, std::shared_ptr<ScrollableBuffer> backing,
                     MTL::CommandBuffer* commandBuffer, RenderTransactions* transactions);

protected:
    ViewMacCocoa();
    // dealloc: stops the display link and leaves the superview.
    ~ViewMacCocoa() override;

private:
    friend CVReturn DispatchRenderLoop(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*,
                                       CVOptionFlags, CVOptionFlags*, void*);

    void init();
    // Asks the bound view about its mouse-down pane or itself whether a drag belongs to it.
    bool takesDrag() const;
    // Starts the platform drag of the image and the source pasteboard's strings.
    void beginSourceDrag(NS::Event* event);
    Point draggingPoint(NS::DraggingInfo* info) const;
    NS::DragOperation askDragDestination(NS::DraggingInfo* info, int where);
    // The display of the screen ("NSScreenNumber").
    static CGDirectDisplayID displayOfScreen(NS::Screen* screen);
    void sendBoundsChanged();
    bool supportsPointerTracking() const;
    // Starts the link again once the window that closed and stopped it is shown again.
    void restartLinkIfShownAgain();

    Pellix::View* fPellixParentView = nullptr;
    ViewMacCocoa* fSuperview = nullptr;
    std::unique_ptr<DrawingContext> fContext;
    NS::TrackingRectTag fMouseTrackingRect = 0;
    NS::TrackingArea* fTrackingArea = nullptr;
    float fAlpha = 1.0f;
    bool fClickThrough = false;
    bool fMouseHidden = false;
    Point fMouseHidePoint;
    bool fMouseDown = false;
    bool fEnabled = true;
    NS::Event* fCurrentMouseDownEvent = nullptr;
    bool fEnableSourceDrag = false;
    bool fDragHasBegun = false;
    std::shared_ptr<PngImage> fDragImage;
    std::vector<UString> fDragTypes;
    std::unique_ptr<Pasteboard> fSourcePasteboard;
    CA::MetalLayer* fMetalLayer = nullptr;
    MetalRenderer* fRenderer = nullptr;
    std::vector<GPULayerView*> fGPULayers;
    std::string fDebugName;
    std::optional<double> fBackingScaleFactor;
    std::optional<NS::Rect> fFrame;

    CVDisplayLinkRef fDisplayLink = nullptr;
    // The window whose will-close notification is observed, while the link runs.
    NS::Window* fObservedWindow = nullptr;
    std::mutex fDisplayLinkIntervalLock;
    TimestampedAverager<std::uint64_t, 20> fDisplayLinkIntervalAvg;
    TimestampedAverager<std::uint64_t, 20> fDrawDurationAvg;
    FPSProfiler fDrawFpsProfiler;
    FPSProfiler fMouseDraggedFpsProfiler;
    std::optional<std::uint64_t> fLastDrawCallTime;
    bool fDrawingNow = false;
    // The window closed and stopped the link: shown again, it gets one at the next request for frames.
    bool fRestartLinkWhenShown = false;
    bool fScreenUpdateRequested = false;
    bool fThrottling = false;
    std::uint64_t fTimeOfLastThrottleCheck = 0;
    std::vector<TimerClient*> fTimerClients;
    std::set<TimerClient*> fAddedTimerClients;
    std::set<TimerClient*> fRemovedTimerClients;
    bool fCallingTimerClients = false;
};

// The host view whose mouse-down is being dispatched; NULL otherwise. Main thread only.
extern ViewMacCocoa* gCurrentMouseDownView;
// The platform key code of the last key-down.
extern std::uint16_t gKeyDownKeyCode;

// The display link's output callback: records the refresh interval and posts the tick to the main
// thread without waiting. The context is the host view.
CVReturn DispatchRenderLoop(CVDisplayLinkRef displayLink, const CVTimeStamp* now,
                            const CVTimeStamp* outputTime, CVOptionFlags flagsIn, CVOptionFlags* flagsOut,
                            void* context);

} // namespace Pellix
