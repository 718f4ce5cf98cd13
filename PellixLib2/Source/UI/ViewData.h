#pragma once

// The part of a view that the platform host shares: the host view the view created and owns, and
// the invalid region in view-local points.

#include "Region.h"
#include "View.h"

#include <ScopedObjc.h>

namespace Pellix {

struct View::ViewData
{
    explicit ViewData(ViewMacCocoa* host);
    // The host leaves its superview before the view's reference to it goes.
    virtual ~ViewData();
    ViewData(const ViewData&) = delete;
    ViewData& operator=(const ViewData&) = delete;

    Cocoa::scoped_objc<ViewMacCocoa> hostView;
    Region invalidRegion;
};

} // namespace Pellix
