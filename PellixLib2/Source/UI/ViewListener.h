#pragma once

// What a view tells the objects that watch it.

#include <Observer.h>

namespace Pellix {

class View;

class ViewListener : public vork::Dependent<ViewListener>
{
public:
    // The view's frame changed size.
    virtual void boundsChanged(View*) {}
    // The view was added to a parent view or removed from its superview.
    virtual void parentViewChanged(View*) {}
};

} // namespace Pellix
