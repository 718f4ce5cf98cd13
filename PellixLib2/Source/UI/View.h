#pragma once

// The members of Pellix::View that panes call, in the order of the view's virtual table. A view is
// the platform host of one pane tree: it owns the root pane, collects the tree's invalidations in
// its invalid region through its delegating backing manager and hands input and drawing down to
// the root pane.

#include "Geometry.h"
#include "PlatformViewBackingProperties.h"
#include "TextLayout.h"
#include "UIBackingManager.h"

#include "UString/UString.h"

#include <memory>

namespace Pellix {

class DrawingContext;
class Pane;
class Region;

// Features the library asks of panes and views by number: 0 a click at a point, 2 pointer
// tracking, 3 and 4 wheel scrolling, 5 transparent parts.
enum ViewFeature : int
{
};

// A UIBackingManager that forwards to its owner's operations of the same names, and does nothing
// once the owner has let go of it.
template <typename Owner>
class DelegatingBackingManager : public UIBackingManager
{
public:
    explicit DelegatingBackingManager(Owner* owner) : fOwner(owner) {}

    void InvalRegion(const Region& region) override
    {
        if (fOwner) {
            fOwner->InvalRegion(region);
        }
    }
    void InvalRect(const Rect& rect) override
    {
        if (fOwner) {
            fOwner->InvalRect(rect);
        }
    }
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                  DrawingContext& context) override
    {
        if (fOwner) {
            fOwner->initDrawContextClipAndTranslationForPane(std::move(pane), context);
        }
    }

    void forgetOwner() { fOwner = nullptr; }

private:
    Owner* fOwner;
};

class View
{
public:
    // The view's state; owned by it.
    struct Impl;

    View();
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    virtual View* getContainer() const;
    virtual std::shared_ptr<Pane> getRootPane() const;
    virtual void ShowHide(bool show);
    virtual void SetRect(const Rect& rect);
    virtual bool IsVisible() const;
    virtual bool IsViewActive() const;
    virtual void ShowMouse(bool show);
    virtual Point ViewToScreen(const Point& point) const;
    virtual Point ViewToWindow(const Point& point) const;
    virtual Rect GetLocalRect() const;
    virtual void SetupFont(FontID font, unsigned int size, const RGBAColor& color);
    virtual double StringWidth(const UString& text) const;
    virtual void updateMousePositionTrackingArea();
    virtual Rect deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options);

    void InvalRect(const Rect& rect);
    void InvalRegion(const Region& region);
    // Moves the context to the pane's place in the view and clips it to the pane's ancestors.
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane, DrawingContext& context);
    PlatformViewBackingProperties getBackingProperties() const;
    double getBackingScale() const;
    void SetAlpha(float alpha);
    float GetAlpha() const;
    // Where the panes without a backing manager of their own send their invalidations.
    std::shared_ptr<DelegatingBackingManager<View>> getBackingManager() const;

    Impl& impl() const { return *fImpl; }

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
