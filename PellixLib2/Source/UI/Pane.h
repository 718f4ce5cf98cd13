#pragma once

// The widget base class of the UI library. Every visible element of a window is a pane; panes form
// a tree whose root pane belongs to a View. A parent owns its children, a child holds its parent
// weakly, and every pane of a tree knows the tree's view. The pane routes input to its children,
// draws itself and its children (optionally on a pool of drawing threads) and hands its
// invalidations to its backing manager: the texture layer of the nearest pane that has one, else
// the view. Tree operations run on the main thread; they ignore null panes and panes that are not
// children.

#include "Geometry.h"
#include "PaneListener.h"
#include "PlatformViewBackingProperties.h"
#include "Region.h"
#include "TextLayout.h"
#include "UIBackingManager.h"
#include "View.h"

#include "UString/UString.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace Pellix {

class DrawingContext;
class LayerCollector;
class Pasteboard;
class PngImage;
class ScratchDrawingContext;

class Pane : public std::enable_shared_from_this<Pane>, public vork::Provider<PaneListener>
{
public:
    // 0: the pointer is over the pane; any other value: it is leaving (the library sends 1).
    using MousePosInfo = std::int32_t;

    class TextureLayer;
    class GradientLayer;
    class FilterLayer;
    class StencilLayer;
    class DrawingThread;

    // A pane's container: nothing, a view, or a parent pane held weakly.
    class ParentView
    {
    public:
        struct nothing_t
        {
            bool operator==(const nothing_t&) const = default;
        };
        struct WeakWrapper
        {
            Pane* raw = nullptr; // for equality only
            std::weak_ptr<Pane> pane;
        };

        ParentView() = default;
        explicit ParentView(View* view) : fValue(view) {}
        explicit ParentView(const std::shared_ptr<Pane>& pane) : fValue(WeakWrapper{pane.get(), pane}) {}

        bool operator==(const ParentView& other) const;
        bool isView() const { return std::holds_alternative<View*>(fValue); }
        bool isPane() const { return std::holds_alternative<WeakWrapper>(fValue); }
        // False for nothing, a null view and an expired parent pane.
        explicit operator bool() const;
        View* getView() const;
        std::shared_ptr<Pane> getPane() const;
        // The container one level up: the pane's own container, or the view's parent view.
        ParentView getContainer() const;

    private:
        std::variant<nothing_t, View*, WeakWrapper> fValue;
    };

    // Defers calcLayout of the pane to the end of the outermost guard. An exception from the
    // deferred recalcLayout ends the process, since it cannot leave the destructor.
    class WithCalcLayoutSuppressed
    {
    public:
        explicit WithCalcLayoutSuppressed(Pane& pane);
        ~WithCalcLayoutSuppressed();
        WithCalcLayoutSuppressed(const WithCalcLayoutSuppressed&) = delete;
        WithCalcLayoutSuppressed& operator=(const WithCalcLayoutSuppressed&) = delete;

    private:
        Pane& fPane;
    };

    Pane();
    ~Pane() override;
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // The virtual interface, in table order.
    virtual void PlaceInView(std::shared_ptr<Pane> parent, double x, double y);
    virtual void PlaceInView(std::shared_ptr<Pane> parent, const Point& p);
    virtual void PlaceInView(View* view, double x, double y);
    virtual void PlaceInView(View* view, const Point& p);
    virtual void addPane(std::shared_ptr<Pane> p);
    virtual void addPaneBefore(std::shared_ptr<Pane> p, std::shared_ptr<Pane> existing);
    virtual void addPaneAfter(std::shared_ptr<Pane> p, std::shared_ptr<Pane> existing);
    virtual void movePaneBefore(std::shared_ptr<Pane> p, std::shared_ptr<Pane> ref);
    virtual void movePaneAfter(std::shared_ptr<Pane> p, std::shared_ptr<Pane> ref);
    // Nothing when p is this pane, one of its ancestors or already a child; a pane with another
    // parent is taken out of it first.
    virtual void addPaneAtIndex(std::shared_ptr<Pane> p, unsigned long index);
    virtual void removePane(std::shared_ptr<Pane> p);
    virtual void replacePane(std::shared_ptr<Pane> old, std::shared_ptr<Pane> replacement);
    virtual void clearSubPanes();
    virtual std::shared_ptr<Pane> getPaneAtIndex(unsigned long index);
    // All ones when p is not a child.
    virtual unsigned long getIndexOfPane(std::shared_ptr<Pane> p);
    virtual View* getRootView() const;
    virtual void RemoveFromSuperview();
    virtual void SetToolTip(const UString& text);
    virtual void ShowHide(bool show);
    virtual void EnableKeyFocus(bool enable);
    virtual void Enable(bool enable);
    virtual void SetRect(const Rect& rect);
    virtual Rect GetRect() const;
    virtual Rect GetAperture() const;
    virtual Rect GetLocalAperture() const;
    virtual bool IsVisible() const;
    virtual bool isHidden() const;
    virtual bool IsViewActive() const;
    virtual bool IsEnabled() const;
    virtual void ShowMouse(bool show);
    virtual Point ViewToScreen(const Point& p) const;
    virtual Point ViewToWindow(const Point& p) const;
    virtual void Inval();
    virtual void DrawNow();
    virtual void EnableClickThrough(bool enable);
    virtual bool isClickThroughEnabled() const;
    virtual void MoveTo(double x, double y);
    virtual void MoveTo(const Point& p);
    virtual void SetDimensions(double width, double height);
    virtual void SetDimensions(const Size& size);
    virtual Size GetDimensions() const;
    virtual Rect GetLocalRect() const;
    virtual Point GetOrigin() const;
    virtual void SetupFont(FontID font, unsigned int size, const RGBAColor& color);
    virtual double StringWidth(const UString& text) const;
    virtual std::shared_ptr<Pane> dispatchSupportsFeature(ViewFeature feature, Point p);
    virtual bool SupportsFeature(ViewFeature feature);
    virtual void Draw(DrawingContext& context, const Region& region);
    virtual void DoDraw(DrawingContext& context, const Region& region);
    virtual bool doesDraw() const = 0;
    virtual bool contributesToBackingRender();
    virtual bool dispatchDoTextInput(const UString& text, unsigned int modifiers, unsigned char key);
    virtual bool DoTextInput(const UString& text, unsigned int modifiers, unsigned char key);
    virtual void dispatchDoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers);
    virtual void DoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers);
    virtual std::shared_ptr<Pane> dispatchDoMouseWheel(const Point& p, unsigned int modifiers, double dx,
                                                       double dy);
    virtual void DoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy);
    virtual std::shared_ptr<Pane> dispatchDoClick(const Point& p, unsigned int modifiers, bool doubleClick);
    virtual bool DoClick(const Point& p, unsigned int modifiers, bool doubleClick);
    virtual bool dispatchDoTrack(const Point& p, unsigned int modifiers);
    virtual bool DoTrack(const Point& p, unsigned int modifiers);
    virtual bool dispatchDoMouseUp(const Point& p, unsigned int modifiers);
    virtual bool DoMouseUp(const Point& p, unsigned int modifiers);
    virtual void mouseMoveDidOccur(const Point& p);
    virtual void mouseUpDidOccur(const Point& p);
    virtual void mouseDownDidOccur(const Point& p, unsigned int modifiers,
                                   std::shared_ptr<Pane> mouseDownPane);
    virtual void dispatchBackingPropertiesChanged(const PlatformViewBackingProperties& properties);
    virtual void backingPropertiesChanged(const PlatformViewBackingProperties& properties);
    virtual void DoVisibleStateChanged();
    virtual void DoKeyFocusStateChanged(bool focused);
    virtual void DoActiveStateChanged();
    virtual bool DoDragDestination(const Pasteboard& pasteboard, std::vector<UString>& types,
                                   MousePosInfo info, const Point& p, unsigned int modifiers);
    virtual bool PerformDragOperation(const Pasteboard& pasteboard, const Point& p);
    virtual void setRootView(View* view);
    virtual Point rootViewOffset() const;
    virtual Point localOffset() const;
    virtual Point pointToRootView(const Point& p) const;
    virtual Rect rectToRootView(const Rect& r) const;
    virtual Point pointFromRootView(const Point& p) const;
    virtual Rect rectFromRootView(const Rect& r) const;
    virtual Point pointToPane(const Point& p, std::shared_ptr<Pane> other) const;
    virtual Rect rectToPane(const Rect& r, std::shared_ptr<Pane> other) const;
    virtual Point pointFromPane(const Point& p, std::shared_ptr<Pane> other) const;
    virtual Rect rectFromPane(const Rect& r, std::shared_ptr<Pane> other) const;
    virtual void setDebugName(const std::string& name);
    virtual void recalcLayout();
    virtual void setContainer(const ParentView& container);
    virtual void setRenderIsCachable(bool cachable);
    virtual bool renderIsCachable() const;
    virtual void invalCachedRender();
    virtual void setWantsTextureLayer(bool wants);
    virtual void setWantsGradientLayer(bool wants);
    virtual bool isOpaque() const;
    virtual void setIsOpaque(bool opaque);
    virtual Region getOpaqueRegion();
    virtual void prepareLayer(const PlatformViewBackingProperties& properties);
    virtual void collectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                               double alpha);
    virtual void setBackingManager(std::shared_ptr<UIBackingManager> manager);
    virtual std::shared_ptr<UIBackingManager> getBackingManager() const;
    virtual bool shouldClipLayerVerticesIfOccluded() const;
    virtual std::shared_ptr<TextureLayer> createTextureLayer();
    virtual std::shared_ptr<GradientLayer> createGradientLayer();
    virtual bool supportsMultithreadedDrawing() const;
    virtual std::vector<std::vector<std::shared_ptr<Pane>>>
    allocatePerThreadPanes(const std::vector<std::shared_ptr<Pane>>& panes);

    // Adds the panes in argument order; nulls are handed on to addPane, which ignores them.
    template <typename... P>
    void addPanes(std::shared_ptr<P>... panes)
    {
        (addPane(std::shared_ptr<Pane>(std::move(panes))), ...);
    }

    // Walks.
    // The container, then its container, up through the view and its parent views, until fn
    // returns false.
    void IterateAncestors(std::function<bool(ParentView)> fn) const;
    std::vector<ParentView> getAncestors() const;
    // True when p is a strict ancestor.
    bool isDescendentOf(std::shared_ptr<Pane> p) const;
    bool hasAnyHiddenAncestors() const;
    // The child walks work on a copy of the child list taken at the start.
    void IterateAllSubPanes(std::function<void(std::shared_ptr<Pane>)> fn) const;
    bool IterateSubPanes(std::function<bool(std::shared_ptr<Pane>)> fn) const;
    bool ReverseIterateSubPanes(std::function<bool(std::shared_ptr<Pane>)> fn) const;
    void ReverseIterateAllSubPanes(std::function<void(std::shared_ptr<Pane>)> fn) const;
    // Every descendant, each child before its own descendants, children last to first.
    void IterateAllDescendents(std::function<void(std::shared_ptr<Pane>)> fn) const;

    // Backing.
    void doSetBackingManager(std::shared_ptr<UIBackingManager> manager);
    bool checkContributesToBackingRender();
    void contributesToBackingRenderDidChange();
    std::shared_ptr<TextureLayer> getTextureLayer();
    std::shared_ptr<GradientLayer> getGradientLayer() const;
    // Whether the pane is composited through a GPU layer of that kind.
    bool wantsTextureLayer() const { return fWantsTextureLayer; }
    bool wantsGradientLayer() const { return fWantsGradientLayer; }
    // Defined with the GPU layers.
    // Make the wanted layers of a pane in a view, or hand the view's properties to the texture layer.
    void setupTextureLayer();
    void setupGradientLayer();
    void tearDownTextureLayer();
    void tearDownGradientLayer();
    // Hands the GPU layers of the pane's subtree to the collector, front-most first, each with the
    // part of `remaining` (local coordinates) it shows in, and removes from `remaining` what the
    // subtree's opaque layers cover. `offset` is minus the pane's position in root-view coordinates;
    // `alpha` the product of the alphas above. Opens the pane's stencil scope around the subtree.
    void dispatchCollectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                               double alpha);
    // The subtree of dispatchCollectLayers inside the pane's filter scope.
    void doDispatchCollectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                                 double alpha);

    // Layout.
    void calcLayout();
    void suppressCalcLayout();
    void unsuppressCalcLayout();

    // Drawing.
    void renderToContext(DrawingContext& context, const Region& region);
    float GetRealAlpha() const;
    void SetAlpha(float alpha);
    float GetAlpha() const;
    void setRotation(double radians);
    double getRotation() const;
    void setScaleAboutPoint(double scale, const Point& aboutPoint);
    void getScaleAboutPoint(double& scale, Point& aboutPoint) const;
    void maybeCacheRender(DrawingContext& context);
    bool drawFromCachedRender(DrawingContext& context, const Region& region);

    // Threaded drawing.
    void dispatchDrawingThreads(DrawingContext& context, const Region& region,
                                const std::vector<std::shared_ptr<Pane>>& panes);
    unsigned int getMaxNumDrawingThreads() const;
    bool allThreadsDone();
    void DrawThreaded(DrawingContext& context, const std::vector<std::shared_ptr<Pane>>& panes,
                      const Region& region);

    // Sends a listener callback taking the pane (as its own class), unless the pane is not (or no
    // longer) owned by a shared_ptr.
    template <typename P, typename L, typename Member>
    static void maybeBroadcast(P& pane, vork::Provider<L>& provider, Member member);

protected:
    // Read by the GPU layers.
    View* fRootView = nullptr;
    std::vector<std::shared_ptr<Pane>> fSubPanes;
    float fAlpha = 1.0f;
    bool fWantsTextureLayer = false;
    bool fWantsGradientLayer = false;
    std::shared_ptr<TextureLayer> fTextureLayer;
    std::shared_ptr<GradientLayer> fGradientLayer;
    std::vector<std::shared_ptr<StencilLayer>> fStencilLayers;
    std::shared_ptr<FilterLayer> fFilterLayer;
    std::string fDebugName;
    // A subclass that caches its render sets this.
    bool fRenderCachable = false;
    // The children the pointer is inside.
    std::set<std::shared_ptr<Pane>> fMouseInside;

private:
    bool hitTest(const Point& p) const;
    void forgetContributes() { fContributesKnown = false; }
    // The detach steps removePane and clearSubPanes share; no broadcast.
    void detachChild(const std::shared_ptr<Pane>& child);
    void runLayout();
    // Draws one child under a saved state, translated to its offset, for the part of clip it covers.
    static void drawChild(DrawingContext& context, const Region& clip, const std::shared_ptr<Pane>& child);

    std::weak_ptr<UIBackingManager> fBackingManager;
    ParentView fContainer;
    bool fRemovalInProgress = false;
    bool fHidden = false;
    bool fEnabled = true;
    Rect fRect;
    bool fClickThrough = false;
    bool fContributesValue = false;
    bool fContributesKnown = false;
    std::uint32_t fLayoutSuppression = 0;
    bool fLayoutRunning = false;
    bool fLayoutPending = false;
    std::unique_ptr<ScratchDrawingContext> fRenderCacheContext;
    std::shared_ptr<PngImage> fCachedRender;
    bool fCachedRenderDirty = true;
    bool fOpaque = false;
    double fRotation = 0.0;
    double fScale = 1.0;
    Point fScalePoint;
    std::vector<std::unique_ptr<DrawingThread>> fDrawingThreads;
    std::shared_ptr<std::mutex> fDrawingMutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> fDrawingCondition;
};

template <typename P, typename L, typename Member>
void Pane::maybeBroadcast(P& pane, vork::Provider<L>& provider, Member member)
{
    std::shared_ptr<Pane> self;
    try {
        self = pane.shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    if (provider.implementation()) {
        vork::detail::BroadcastImpl(provider.implementation(), member, std::static_pointer_cast<P>(self));
    }
}

} // namespace Pellix
