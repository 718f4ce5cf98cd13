// Where the view lies: its frame in the parent view with the redraw a size change needs, the
// conversions to the window, the screen and the device pixels of its backing, and the cursor it can
// hide while the mouse is tracked.

#include "View.h"

#include "Pane.h"
#include "Region.h"
#include "ViewMacCocoa.h"
#include "ViewRects.h"

#include <AppKit/NSCursor.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGEvent.h>

namespace Pellix {

namespace {

// Through the context the renderer draws the view's backing with; unchanged before it has one.
Point convertThroughRenderer(ViewMacCocoa* host, const Point& p, CGPoint (*convert)(CGContextRef, CGPoint))
{
    // The conversion is picked by the caller, so one helper serves both directions; without a
    // host, renderer or context the point comes back unchanged.
    MetalRenderer* renderer = host ? host->renderer() : nullptr;
    CGContextRef context = renderer ? renderer->getGraphicsContext() : nullptr;
    if (!context) {
        return p;
    }
    const CGPoint converted = convert(context, CGPointMake(p.x, p.y));
    return {converted.x, converted.y};
}

Rect convertThroughRenderer(ViewMacCocoa* host, const Rect& r, CGRect (*convert)(CGContextRef, CGRect))
{
    MetalRenderer* renderer = host ? host->renderer() : nullptr;
    CGContextRef context = renderer ? renderer->getGraphicsContext() : nullptr;
    return context ? ViewRects::fromCG(convert(context, ViewRects::toCG(r))) : r;
}

Rect localRectOf(const Rect& frame)
{
    // The same size as the frame, at origin 0,0.
    return {{0, 0}, frame.width, frame.height};
}

} // namespace

void View::SetRect(const Rect& rect)
{
    ViewMacCocoa* host = getHostView();
    if (!host) {
        return;
    }
    const Rect frame = ViewRects::normalized(rect);
    const Rect old = ViewRects::fromNS(host->frame());
    host->setFrame(ViewRects::toNS(frame));
    // A change of position only stops here, after the frame is set: nothing is invalidated and the
    // root pane keeps its bounds.
    if (old.width == frame.width && old.height == frame.height) {
        return;
    }
    // Tracking rectangles and root-pane bounds follow the new size before anything is invalidated.
    host->MaybeAddTrackingRects();
    updateRootPaneBounds();

    // What lies in one of the old and new local rectangles but not in both.
    Region changed{localRectOf(old)};
    // Example: going from 100x50 to 120x50 leaves only the strip x 100 to 120, y 0 to 50;
    // shrinking back gives the same strip.
    changed.XOr(Region(localRectOf(frame)));
    InvalRegion(changed);

    // The parent redraws what the view uncovered.
    changed.Offset(frame.origin);
    if (View* parent = host->pellixParentView()) {
        parent->InvalRegion(changed);
    }
}

Rect View::GetRect() const
{
    ViewMacCocoa* host = getHostView();
    // An empty rectangle without a host, so the helpers that build on GetRect work from zero.
    return host ? ViewRects::fromNS(host->frame()) : Rect{};
}

void View::MoveTo(double x, double y)
{
    // Keeps the size and changes only the origin, so SetRect returns early without invalidating.
    Rect rect = GetRect();
    rect.origin = {x, y};
    SetRect(rect);
}

void View::MoveTo(const Point& p)
{
    MoveTo(p.x, p.y);
}

void View::SetDimensions(double width, double height)
{
    Rect rect = GetRect();
    rect.width = width;
    rect.height = height;
    SetRect(rect);
}

void View::SetDimensions(const Size& size)
{
    SetDimensions(size.width, size.height);
}

Size View::GetDimensions() const
{
    const Rect rect = GetRect();
    return {rect.width, rect.height};
}

Rect View::GetLocalRect() const
{
    return localRectOf(GetRect());
}

Point View::GetOrigin() const
{
    return GetRect().origin;
}

void View::updateRootPaneBounds()
{
    if (fRootPane) {
        fRootPane->SetRect(GetLocalRect());
    }
}

Point View::ViewToScreen(const Point& p) const
{
    ViewMacCocoa* host = getHostView();
    NS::Window* window = host ? host->window() : nullptr;
    NS::Screen* screen = window ? window->screen() : nullptr;
    // Without a screen or a content view the answer is 0,0.
    if (!screen || !window->contentView()) {
        return {};
    }
    NS::View* content = window->contentView();
    const NS::Point inContent = host->convertPointToView({p.x, p.y}, content);
    const NS::Point onScreen = window->convertPointToScreen(content->convertPointToView(inContent, nullptr));
    // Flips y against the screen's height so that it grows downwards: with a screen 900 high, a y
    // of 100 becomes 800.
    return {onScreen.x, screen->frame().size.height - onScreen.y};
}

Point View::ViewToWindow(const Point& p) const
{
    ViewMacCocoa* host = getHostView();
    NS::Window* window = host ? host->window() : nullptr;
    if (!window || !window->contentView()) {
        return {};
    }
    const NS::Point inContent = host->convertPointToView({p.x, p.y}, window->contentView());
    const double contentHeight = window->contentRectForFrameRect(window->frame()).size.height;
    // Flips y against the content rectangle's height, measuring from the content's top.
    return {inContent.x, contentHeight - inContent.y};
}

Point View::localToDevice(const Point& p)
{
    return convertThroughRenderer(getHostView(), p, CGContextConvertPointToDeviceSpace);
}

Rect View::localToDevice(const Rect& r)
{
    return convertThroughRenderer(getHostView(), r, CGContextConvertRectToDeviceSpace);
}

Point View::deviceToLocal(const Point& p)
{
    return convertThroughRenderer(getHostView(), p, CGContextConvertPointToUserSpace);
}

Rect View::deviceToLocal(const Rect& r)
{
    return convertThroughRenderer(getHostView(), r, CGContextConvertRectToUserSpace);
}

Rect View::deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options)
{
    // Alignment happens in device space, and the aligned rectangle is then converted back to local
    // points.
    Rect device = localToDevice(rect);
    device.AlignEdges(options);
    return deviceToLocal(device);
}

void View::ShowMouse(bool show)
{
    ViewMacCocoa* host = getHostView();
    // Asking for the state the cursor is already in does nothing.
    if (!host || host->isMouseHidden() == !show) {
        return;
    }
    if (!show) {
        // An event created with no source carries the current cursor location, which is stored so
        // that showing can return there.
        CGEventRef event = CGEventCreate(nullptr);
        const CGPoint location = CGEventGetLocation(event);
        CFRelease(event);
        host->setMouseHidden(true, {location.x, location.y});
        NS::Cursor::hide();
        return;
    }
    const Point back = host->mouseHidePoint();
    // A posted mouse-moved event puts the cursor back at the point recorded when it was hidden.
    CGEventRef event =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, CGPointMake(back.x, back.y), kCGMouseButtonLeft);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
    NS::Cursor::unhide();
    // The hidden flag clears only after the cursor is back, so dispatchDoTrack treats points as
    // relative movement until then.
    host->setMouseHidden(false, back);
}

} // namespace Pellix
