#pragma once

// The thumb logic of a scroll pane's scroll bar: the thumb's rectangle from the owner's offset and
// extent, dragging the thumb, and a repaint whenever the owner scrolls. It draws nothing itself: an
// application derives its bar from it (through PaneDerivedFrom) and draws the bar and its thumb with
// getThumbRect().

#include "Pane.h"
#include "ScrollPaneListener.h"

#include <memory>
#include <optional>

namespace Pellix {

class ScrollPane;

class ScrollBar : public Pane, public ScrollPaneListener
{
public:
    explicit ScrollBar(bool vertical);

    void scrollOffsetChanged(ScrollPane* pane) override;

    // Tracking starts when the click lies on the thumb.
    bool DoClick(const Point& p, unsigned int modifiers, bool doubleClick) override;
    // Moves the thumb with the pointer, never past the bar's ends, and scrolls the owner to match.
    bool DoTrack(const Point& p, unsigned int modifiers) override;
    // Ends tracking and applies a hide request that arrived meanwhile.
    bool DoMouseUp(const Point& p, unsigned int modifiers) override;

    // Listens to the new owner instead of the previous one; the owner is held weakly.
    void setOwner(std::shared_ptr<ScrollPane> owner);
    // In the bar's own coordinates; the zero rectangle without an owner, its content or an extent
    // along the bar.
    Rect getThumbRect() const;
    // Shows or hides the bar; while the thumb is being dragged the request waits for the mouse-up.
    void setShouldHide(bool hide);
    bool isVertical() const { return fVertical; }
    bool isTracking() const { return fTrackPoint.has_value(); }

private:
    std::weak_ptr<ScrollPane> fOwner;
    bool fVertical;
    std::optional<Point> fTrackPoint;
    bool fShouldHide = false;
};

} // namespace Pellix
