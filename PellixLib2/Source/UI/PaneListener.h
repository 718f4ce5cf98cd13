#pragma once

// What a pane tells the objects that watch it.

#include <Observer.h>

#include <memory>

namespace Pellix {

class Pane;

class PaneListener : public vork::Dependent<PaneListener>
{
public:
    // The pane's frame moved or changed size.
    virtual void boundsChanged(std::shared_ptr<Pane>) {}
    // The pane was shown or hidden.
    virtual void visibilityChanged(std::shared_ptr<Pane>) {}
};

} // namespace Pellix
