#pragma once

// What a scroll pane tells the objects that watch it.

#include <Observer.h>

namespace Pellix {

class ScrollPane;

class ScrollPaneListener : public vork::Dependent<ScrollPaneListener>
{
public:
    // The content moved within the pane.
    virtual void scrollOffsetChanged(ScrollPane* pane) = 0;
    // The extent of the content changed size.
    virtual void virtualBoundsChanged(ScrollPane*) {}
};

} // namespace Pellix
