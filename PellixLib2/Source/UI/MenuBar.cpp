#include "MenuBar.h"

namespace Pellix {

namespace {

// The menu before which the application's menus enter the menu list and the menu bar.
constexpr short kMenuBarAnchorID = 128;

} // namespace

MenuBar::~MenuBar()
{
    RemoveAll();
}

void MenuBar::AddMenu(const OSMenuHandle& menu)
{
    OSMenuHandle held(menu);
    held.InsertMenuBeforeMenuID(kMenuBarAnchorID);
    fMenus.push_back(held);
}

void MenuBar::RemoveAll()
{
    for (OSMenuHandle& menu : fMenus) {
        menu.RemoveFromMenuList();
    }
    while (!fMenus.empty()) {
        fMenus.pop_back();
    }
}

} // namespace Pellix
