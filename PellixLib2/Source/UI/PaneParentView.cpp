// A pane's container: nothing, a view or a weakly held parent pane.

#include "Pane.h"

namespace Pellix {

bool Pane::ParentView::operator==(const ParentView& other) const
{
    // Containers of different kinds never compare equal, even when both are empty.
    if (fValue.index() != other.fValue.index()) {
        return false;
    }
    if (isPane()) {
        // Panes compare by the stored raw pointer, so an expired parent still equals another
        // wrapper holding the same address.
        return std::get<WeakWrapper>(fValue).raw == std::get<WeakWrapper>(other.fValue).raw;
    }
    return getView() == other.getView();
}

Pane::ParentView::operator bool() const
{
    if (isPane()) {
        // A pane container counts as present only while its parent is alive.
        return !std::get<WeakWrapper>(fValue).pane.expired();
    }
    return getView() != nullptr;
}

View* Pane::ParentView::getView() const
{
    return isView() ? std::get<View*>(fValue) : nullptr;
}

std::shared_ptr<Pane> Pane::ParentView::getPane() const
{
    return isPane() ? std::get<WeakWrapper>(fValue).pane.lock() : nullptr;
}

Pane::ParentView Pane::ParentView::getContainer() const
{
    if (std::shared_ptr<Pane> pane = getPane()) {
        // A live pane gives its own container and a view's container is wrapped. An expired pane
        // falls through both branches to the empty container.
        return pane->fContainer;
    }
    if (View* view = getView()) {
        return ParentView(view->getContainer());
    }
    return ParentView();
}

} // namespace Pellix
