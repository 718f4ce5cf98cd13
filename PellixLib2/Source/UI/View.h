#pragma once

// The library's native view: one rectangle of a window that hosts a tree of panes under a root
// pane. It keeps the view's invalid region and turns invalidations into screen-update requests,
// scrolls and converts coordinates, runs the view's layout pass, owns the set of panes interested in
// every mouse event and routes the input its platform host (ViewMacCocoa, created and owned by the
// view) brings to the panes. Applications subclass it and override its virtual operations. Every
// operation runs on the main thread; those that need the host do nothing, or answer a neutral
// value, without it.

#include "DelegatingBackingManager.h"
#include "Geometry.h"
#include "PlatformViewBackingProperties.h"
#include "TextLayout.h"
#include "ViewListener.h"

#include "UString/UString.h"

#include <Observer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace NS {
class View;
}

namespace Pellix {

class AnimationManager;
class DrawingContext;
class GPULayer;
class Pane;
class Pasteboard;
class PngImage;
class Region;
class ViewMacCocoa;

// Features the library asks of panes and views by number.
enum ViewFeature : int
{
    kViewFeatureClick = 0,         // takes a mouse click at the given point
    kViewFeatureMouseTracking = 2, // wants pointer enter, exit and move tracking
    kViewFeatureWheel = 3,         // takes scroll-wheel input
    kViewFeatureWheelAlternate = 4,
    kViewFeatureTransparency = 5 // has transparent parts: the host is then not opaque
};

class View : public vork::Provider<ViewListener>
{
public:
    // 0: the pointer is inside (entered or moved); 1: it left.
    using MousePosInfo = std::int32_t;

    // In host time units.
    struct PerformanceStats
    {
        std::uint64_t refreshPeriod = 0;
        std::uint64_t averageDrawInterval = 0;
        std::uint64_t averageDragInterval = 0;
        std::uint64_t averageDrawDuration = 0;
        std::uint64_t averageCommandBufferDuration = 0;
    };

    // Called by the view's frame loop: animate() on every display-link tick, viewWillRender()
    // before every frame draw. The view is set while the client is registered with it.
    class AnimationTimerClient
    {
    public:
        virtual ~AnimationTimerClient() = default;
        virtual void animate() {}
        virtual void viewWillRender() {}

        View* getView() const { return fView; }
        void setView(View* view) { fView = view; }

    private:
        View* fView = nullptr;
    };

    // Defers calcLayout of the view to the end of the outermost guard. An exception from the
    // deferred recalcLayout is dropped.
    class WithCalcLayoutSuppressed
    {
    public:
        explicit WithCalcLayoutSuppressed(View& view);
        ~WithCalcLayoutSuppressed();
        WithCalcLayoutSuppressed(const WithCalcLayoutSuppressed&) = delete;
        WithCalcLayoutSuppressed& operator=(const WithCalcLayoutSuppressed&) = delete;

    private:
        View& fView;
    };

    // The host view and the invalid region.
    struct ViewData;

    View();
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The virtual interface, in table order.
    virtual void PlaceInView(View* parent, double x, double y);
    virtual void PlaceInView(View* parent, const Point& p);
    virtual void addView(View* child);
    virtual void RemoveFromSuperview();
    // The parent view, when its host is another host view of exactly the host class.
    virtual View* getContainer() const;
    virtual std::shared_ptr<Pane> getRootPane() const;
    // Only the root pane: the view lets go of it and detaches it.
    virtual void removePane(std::shared_ptr<Pane> p);
    virtual void SetToolTip(const UString& text);
    virtual void ShowHide(bool show);
    virtual void EnableKeyFocus(bool enable);
    virtual void Enable(bool enable);
    virtual void SetRect(const Rect& rect);
    virtual Rect GetRect() const;
    virtual bool IsVisible() const;
    virtual bool isHidden() const;
    virtual bool IsViewActive() const;
    virtual bool IsEnabled() const;
    virtual void ShowMouse(bool show);
    virtual Point ViewToScreen(const Point& p) const;
    virtual Point ViewToWindow(const Point& p) const;
    virtual void Inval();
    virtual void DrawNow();
    virtual bool isOpaque();
    virtual bool isRenderingFrame();
    virtual void EnableClickThrough(bool enable);
    virtual void MoveTo(double x, double y);
    virtual void MoveTo(const Point& p);
    virtual void SetDimensions(double width, double height);
    virtual void SetDimensions(const Size& size);
    virtual Size GetDimensions() const;
    virtual Rect GetLocalRect() const;
    virtual Point GetOrigin() const;
    virtual void SetupFont(FontID font, unsigned int size, const RGBAColor& color);
    virtual double StringWidth(const UString& text) const;
    virtual bool dispatchSupportsFeature(ViewFeature feature, Point p);
    virtual bool SupportsFeature(ViewFeature feature);
    virtual void DoDraw(DrawingContext& context);
    virtual bool dispatchDoTextInput(const UString& text, unsigned int modifiers, unsigned char key);
    virtual bool DoTextInput(const UString& text, unsigned int modifiers, unsigned char key);
    virtual bool dispatchDoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers);
    virtual bool DoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers);
    virtual void updateMousePositionTrackingArea();
    virtual bool dispatchDoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy);
    virtual void DoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy);
    virtual bool dispatchDoClick(const Point& p, unsigned int modifiers, bool doubleClick);
    virtual void DoClick(const Point& p, unsigned int modifiers, bool doubleClick);
    virtual bool dispatchDoTrack(const Point& p, unsigned int modifiers);
    virtual void DoTrack(const Point& p, unsigned int modifiers);
    virtual bool dispatchDoMouseUp(const Point& p, unsigned int modifiers);
    virtual void DoMouseUp(unsigned int modifiers);
    virtual void DoVisibleStateChanged();
    virtual void DoKeyFocusStateChanged(bool focused);
    virtual void DoActiveStateChanged();
    // The drag operation the view accepts (0: none).
    virtual unsigned long DoDragDestination(const Pasteboard& pasteboard, std::vector<UString>& types,
                                            MousePosInfo info, const Point& p, unsigned int modifiers);
    virtual bool PerformDragOperation(const Pasteboard& pasteboard, const Point& p);
    virtual std::shared_ptr<Pane> getMouseDownPane();
    virtual Size getDeviceAlignedScrollAmount(const Rect& viewport, const Size& nominal);
    // Scrolls the rendered pixels and answers the amount actually scrolled.
    virtual Size scrollRect(const Rect& rect, const Size& amount);
    // Moves the already invalid parts of the rectangle with its content.
    virtual void scrollUpdateRgn(const Rect& rect, const Size& amount);
    virtual void validateRegion(const Region& region);
    virtual Rect deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options);
    virtual Point localToDevice(const Point& p);
    virtual Rect localToDevice(const Rect& r);
    virtual Point deviceToLocal(const Point& p);
    virtual Rect deviceToLocal(const Rect& r);
    virtual bool inLiveResize();
    // Subclasses lay out their panes here.
    virtual void recalcLayout();

    // Invalidation.
    void InvalRect(const Rect& rect);
    void InvalRegion(const Region& region);
    // A copy; empty without view data.
    Region getInvalRegion() const;
    void requestScreenUpdate();

    // Layout.
    void calcLayout();
    void suppressCalcLayout();
    void unsuppressCalcLayout();

    // Panes told of every mouse down, up and move, whoever handles it.
    void addMouseEventInterest(std::shared_ptr<Pane> pane);
    void removeMouseEventInterest(std::shared_ptr<Pane> pane);
    void sendMouseDownNotifications(const Point& p, unsigned int modifiers);
    void sendMouseUpNotifications(const Point& p);
    void sendMouseMovedNotifications(const Point& p);

    // Backing and rendering.
    PlatformViewBackingProperties getBackingProperties() const;
    double getBackingScale() const;
    bool canRequestGpuLayer() const;
    std::shared_ptr<GPULayer> requestGpuLayer();
    void captureGpuFrame();
    PerformanceStats getPerformanceStats() const;
    void registerTimerClient(AnimationTimerClient* client);
    void unregisterTimerClient(AnimationTimerClient* client);
    void SetAlpha(float alpha);
    float GetAlpha() const;
    // Draws the invalid part of the view's local rectangle through the root pane.
    void doDrawRootPane(DrawingContext& context);
    // Moves the context to the pane's place in the view and clips it to the pane's ancestors.
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane, DrawingContext& context);
    // Where the panes without a backing manager of their own send their invalidations.
    std::shared_ptr<DelegatingBackingManager<View>> getBackingManager() const;

    // Dragging out of the view; the state lives in the host.
    void EnableSourceDraggingInDoTrack(bool enable, std::shared_ptr<PngImage> image);
    void SetDraggingSourceTypes(std::vector<UString> types);
    const std::vector<UString>& GetSourceDraggingTypes() const;
    Pasteboard& GetSourcePasteboard();

    void setDebugName(const std::string& name);
    void updateRootPaneBounds();

    // The views of the host's direct subviews, first to last or last to first. The bool forms stop
    // at the first call that answers true and answer whether one did.
    bool IterateSubViews(std::function<bool(View*)> fn) const;
    bool ReverseIterateSubViews(std::function<bool(View*)> fn) const;
    void IterateAllSubViews(std::function<void(View*)> fn) const;
    void ReverseIterateAllSubViews(std::function<void(View*)> fn) const;

    // The platform key code of the last key-down event.
    static std::uint16_t GetKeyCodeForKeyDownEvent();

    // The platform host; null without view data.
    ViewMacCocoa* getHostView() const;
    AnimationManager& getAnimationManager() const;

private:
    friend Region* GetInvalRegion(View* view);

    // Invalidates the strips of the rectangle that a scroll by amount exposed.
    void invalForScroll(const Rect& rect, const Size& amount);
    // Runs recalcLayout with the in-layout flag set; both flags are clear afterwards.
    void runLayout();

    std::unique_ptr<ViewData> fViewData;
    std::shared_ptr<Pane> fRootPane;
    std::shared_ptr<Pane> fMouseDownPane;
    std::set<std::shared_ptr<Pane>> fMouseEventInterest;
    bool fLayoutPending = false;
    bool fInLayout = false;
    std::int32_t fLayoutSuppression = 0;
    std::unique_ptr<AnimationManager> fAnimationManager;
    std::shared_ptr<DelegatingBackingManager<View>> fBackingManager;
};

// Null-safe forms for the host and the GPU code.
void DrawRootPane(View* view, DrawingContext& context);
// The view's invalid region itself; null for a null view or one without view data.
Region* GetInvalRegion(View* view);
void NotifyPanesOfBackingChange(View* view);
void NotifyPanesOfMouseDown(View* view, const Point& p, unsigned int modifiers);
void NotifyPanesOfMouseUp(View* view, const Point& p);
void NotifyPanesOfMouseMoved(View* view, const Point& p);
// Requests a screen update from every host view in the subtree, children first, then the view.
void InvalViewAndAllSubs(NS::View* view);
// The backing properties of the view; for a null view those of a view without host (no device,
// scale 1, no colour space, not flipped).
PlatformViewBackingProperties getBackingProperties(View* view);

} // namespace Pellix
