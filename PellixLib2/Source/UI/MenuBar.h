#pragma once

// The menus the application placed in the native menu bar, in the order it placed them.

#include "OSMenuHandle.h"

#include <vector>

namespace Pellix {

class MenuBar
{
public:
    MenuBar() = default;
    // Takes every held menu out of the menu list and the menu bar.
    virtual ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Enters the menu in the menu list before the menu of ID 128 (into the menu bar when the main
    // menu has an item of that tag) and holds it.
    void AddMenu(const OSMenuHandle& menu);
    // Takes every held menu out of the menu list and the menu bar and lets go of it.
    void RemoveAll();

private:
    std::vector<OSMenuHandle> fMenus;
};

} // namespace Pellix
