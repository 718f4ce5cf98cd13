/*
 * Keeps the menu and chosen item in a shared record and runs the popup on click. The menu opens at
 * the pane's minimum corner in root-view coordinates with the chosen item marked. A different
 * choice is stored, passed to the subclass hook, then broadcast with the pane and menu.
 */
#include "PopupMenuPane.h"

#include <algorithm>

namespace Pellix {

struct PopupMenuPane::Impl
{
    OSMenuHandle fMenu;
    short fSelectedItem = 1;
};

PopupMenuPane::PopupMenuPane() : fImpl(std::make_shared<Impl>()) {}

PopupMenuPane::~PopupMenuPane() = default;

bool PopupMenuPane::DoClick(const Point&, unsigned int, bool)
{
    // The minimum corner in the root view, also for negative extents.
    const Rect inRootView = rectToRootView(GetLocalRect());
    // For an origin of (10, 20) with width -30 and height 15, the menu opens at (-20, 20).
    const Point where{inRootView.origin.x + std::min(inRootView.width, 0.0),
                      inRootView.origin.y + std::min(inRootView.height, 0.0)};
    const short chosen = fImpl->fMenu.PopUpMenuSelect(where, fImpl->fSelectedItem);
    // 0: no menu showed, outside the handling of a mouse-down; the selection stays.
    if (chosen == 0 || chosen == fImpl->fSelectedItem) {
        return true;
    }
    // Stored before the hook and the broadcast, so getSelectedItem answers the new item inside
    // both.
    fImpl->fSelectedItem = chosen;
    selectionDidChange(chosen);
    vork::BroadcastMessage<PopupMenuPaneListener>(this, &PopupMenuPaneListener::popupSelectionChanged,
                                                  std::static_pointer_cast<PopupMenuPane>(shared_from_this()),
                                                  fImpl->fMenu, chosen);
    return true;
}

void PopupMenuPane::selectionDidChange(short) {}

void PopupMenuPane::setMenu(const OSMenuHandle& menu)
{
    fImpl->fMenu = menu;
}

OSMenuHandle PopupMenuPane::getMenu() const
{
    return fImpl->fMenu;
}

short PopupMenuPane::getSelectedItem() const
{
    return fImpl->fSelectedItem;
}

} // namespace Pellix
