#pragma once

// Views: a frame in the superview's coordinates, bounds in their own, retained subviews, and a
// flag asking for display. Made with a retain count of one.
//
// Coordinates follow the platform's model: a view's y axis points up unless the view is flipped,
// when (0, 0) is its top left. A frame is given in the superview's coordinates; the window base (a
// nil view) is the window's content area with its origin at the bottom left.

#include <AppKit/NSDragging.h>
#include <AppKit/NSResponder.h>
#include <Foundation/NSGeometry.h>
#include <Foundation/NSTypes.h>

#include <vector>

namespace CA {
class Layer;
}

namespace NS {

class Image;
class Window;
class View;

enum TrackingAreaOptions : unsigned long
{
    TrackingMouseEnteredAndExited = 0x01,
    TrackingMouseMoved = 0x02,
    TrackingActiveAlways = 0x80,
};

// A rectangle of a view, in its coordinates, whose crossings by the pointer reach the owner as
// mouseEntered and mouseExited (with TrackingMouseEnteredAndExited).
class TrackingArea : public Object
{
public:
    // The owner is not retained.
    static TrackingArea* initWithRect(Rect rect, unsigned long options, Responder* owner, Object* userInfo)
    {
        return new TrackingArea(rect, options, owner, userInfo);
    }

    Rect rect() const { return fRect; }
    unsigned long options() const { return fOptions; }
    Responder* owner() const { return fOwner; }
    Object* userInfo() const { return fUserInfo; }

private:
    friend class Window;
    TrackingArea(Rect rect, unsigned long options, Responder* owner, Object* userInfo)
        : fRect(rect), fOptions(options), fOwner(owner), fUserInfo(userInfo)
    {}

    const Rect fRect;
    const unsigned long fOptions;
    Responder* const fOwner;
    Object* const fUserInfo;
    // Whether the pointer was inside at the last event the window routed.
    bool fInside = false;
};

using TrackingRectTag = long;

enum LayerContentsPlacement : long
{
    ViewLayerContentsPlacementScaleAxesIndependently = 0,
    ViewLayerContentsPlacementTopLeft = 11,
};

class View : public Responder
{
public:
    static View* create(Rect frame) { return new View(frame); }

    virtual Rect frame() const { return fFrame; }
    // Also sets the bounds to the new size at the origin.
    virtual void setFrame(Rect frame);
    virtual void setFrameSize(Size size);
    Rect bounds() const { return fBounds; }
    void setBounds(Rect bounds) { fBounds = bounds; }
    // Whether (0, 0) is the top left.
    virtual bool isFlipped() const { return false; }
    virtual bool isOpaque() const { return false; }

    // Retains the subview, whose next responder this view becomes.
    void addSubview(View* view);
    // Leaves the superview, which releases it.
    void removeFromSuperview();
    const std::vector<View*>& subviews() const { return fSubviews; }
    View* superview() const { return fSuperview; }
    Window* window() const;

    // A hidden view stays in its superview and keeps its state; it is only not drawn and not hit.
    bool isHidden() const { return fHidden; }
    void setHidden(bool hidden);
    // Hidden itself or under a hidden view.
    bool isHiddenOrHasHiddenAncestor() const;
    // Sent when the view stops or starts being shown, also through an ancestor.
    virtual void viewDidHide() {}
    virtual void viewDidUnhide() {}

    bool needsDisplay() const { return fNeedsDisplay; }
    void setNeedsDisplay(bool needsDisplay) { fNeedsDisplay = needsDisplay; }
    // Displays the layer now.
    void display();
    // Draws the view's own content into the current graphics context, in the view's coordinates. A
    // view without a layer shows only what it draws here.
    virtual void drawRect(Rect dirtyRect);

    // Sent when the window's screen or scale changes, and when the view enters a window.
    virtual void viewDidChangeBackingProperties() {}

    // With YES the view gets the layer makeBackingLayer makes.
    void setWantsLayer(bool wants);
    bool wantsLayer() const { return fWantsLayer; }
    // Owned by the view.
    virtual CA::Layer* layer() const { return fLayer; }
    // The caller owns the new layer.
    virtual CA::Layer* makeBackingLayer();
    LayerContentsPlacement layerContentsPlacement() const { return fLayerContentsPlacement; }
    void setLayerContentsPlacement(LayerContentsPlacement placement) { fLayerContentsPlacement = placement; }

    // From and to the coordinates of `view`, or of the window base for nil.
    Point convertPointFromView(Point point, const View* view) const;
    Point convertPointToView(Point point, const View* view) const;
    Rect convertRectFromView(Rect rect, const View* view) const;
    Rect convertRectToView(Rect rect, const View* view) const;
    // The deepest shown view under the point, given in the superview's coordinates; NULL outside.
    View* hitTest(Point point);
    // Whether the point lies in the rectangle, its lower edge counted on the side of the view's
    // origin.
    bool mouseInRect(Point point, Rect rect) const;

    // The view retains the areas.
    void addTrackingArea(TrackingArea* area);
    void removeTrackingArea(TrackingArea* area);
    const std::vector<TrackingArea*>& trackingAreas() const { return fTrackingAreas; }
    // Sent when the frame changes and when the view enters a window.
    virtual void updateTrackingAreas() {}
    // The owner is not retained.
    TrackingRectTag addTrackingRect(Rect rect, Responder* owner, void* userData, bool assumeInside);
    void removeTrackingRect(TrackingRectTag tag);

    // Retained; NULL for none.
    String toolTip() const { return fToolTip; }
    void setToolTip(String toolTip);
    void removeAllToolTips() { setToolTip(nullptr); }

    // Whether the user is resizing the window.
    bool inLiveResize() const;

    // Retains the array of type names.
    void registerForDraggedTypes(Array types);
    Array registeredDraggedTypes() const { return fDraggedTypes; }
    // Starts a drag of the pasteboard's contents from the point (in this view) with the image; the
    // mouse's drags then move it and the mouse-up drops it. A source that is a DraggingSource is asked
    // what it allows and told how the drag goes.
    void dragImage(Image* image, Point at, Size offset, Event* event, Pasteboard* pasteboard, Object* source,
                   bool slideBack);

    // As a drag destination: a view registered for one of the pasteboard's types.
    virtual DragOperation draggingEntered(DraggingInfo*) { return DragOperationNone; }
    virtual DragOperation draggingUpdated(DraggingInfo*) { return DragOperationNone; }
    virtual void draggingExited(DraggingInfo*) {}
    virtual bool prepareForDragOperation(DraggingInfo*) { return true; }
    virtual bool performDragOperation(DraggingInfo*) { return false; }
    virtual void concludeDragOperation(DraggingInfo*) {}

    bool acceptsFirstResponder() override { return false; }
    // Whether a click that activates the window also reaches the view.
    virtual bool acceptsFirstMouse(Event* event);
    virtual bool mouseDownCanMoveWindow() { return false; }

protected:
    explicit View(Rect frame);
    ~View() override;

private:
    friend class Window;

    struct TrackingRect
    {
        TrackingRectTag fTag;
        Rect fRect;
        Responder* fOwner;
        void* fUserData;
        bool fInside;
    };

    // Sets the window of this view and those under it and tells them they entered it.
    void moveToWindow(Window* window);
    void visibilityChanged(bool shown);
    Point toSuperview(Point point) const;
    Point fromSuperview(Point point) const;
    bool superviewIsFlipped() const;

    Rect fFrame;
    Rect fBounds;
    std::vector<View*> fSubviews;
    View* fSuperview = nullptr;
    Window* fWindow = nullptr;
    bool fNeedsDisplay = false;
    bool fHidden = false;
    bool fWantsLayer = false;
    CA::Layer* fLayer = nullptr;
    LayerContentsPlacement fLayerContentsPlacement = ViewLayerContentsPlacementScaleAxesIndependently;
    std::vector<TrackingArea*> fTrackingAreas;
    std::vector<TrackingRect> fTrackingRects;
    String fToolTip = nullptr;
    Array fDraggedTypes = nullptr;
};

} // namespace NS
