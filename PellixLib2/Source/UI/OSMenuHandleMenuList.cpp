/*
 * Keeps the process-wide menu list and mirrors it in the application's main menu. FindInMenuList
 * hands back the first handle with a matching ID; InsertMenuBeforeMenuID adds this handle to the
 * list and, for beforeID 0 or above, tries to hang its menu in the menu bar too;
 * RemoveFromMenuList takes away its own entry and bar item.
 */
#include "OSMenuHandle.h"
#include "OSMenuHandleRegistries.h"

#include <AppKit/NSApplication.h>

#include <algorithm>

namespace Pellix {

namespace {

std::list<OSMenuHandle>::iterator findByID(std::list<OSMenuHandle>& menuList, short id)
{
    return std::find_if(menuList.begin(), menuList.end(),
                        [id](const OSMenuHandle& menu) { return menu.GetMenuID() == id; });
}

// Where the menu bar takes a menu inserted before `beforeID`: before its last menu for 0, else at
// the top-level item tagged with it; -1 for nowhere.
long menuBarIndex(const NS::Menu* mainMenu, short beforeID)
{
    // For 0 with 5 top-level items the index is 4, before the last one.
    if (beforeID == 0) {
        // An empty menu bar takes the menu as its first.
        return std::max(mainMenu->numberOfItems() - 1, 0L);
    }
    const auto& items = mainMenu->items();
    auto tagged = std::find_if(items.begin(), items.end(),
                               [beforeID](const NS::MenuItem* item) { return item->tag() == beforeID; });
    return tagged != items.end() ? long(tagged - items.begin()) : -1;
}

} // namespace

bool OSMenuHandle::FindInMenuList(short id, OSMenuHandle& menu)
{
    std::list<OSMenuHandle>& menuList = GetMenuList();
    auto found = findByID(menuList, id);
    if (found == menuList.end()) {
        return false;
    }
    menu = *found;
    return true;
}

void OSMenuHandle::InsertMenuBeforeMenuID(short beforeID)
{
    std::list<OSMenuHandle>& menuList = GetMenuList();
    // -1 puts the menu first in the list and keeps it out of the menu bar.
    if (beforeID == -1) {
        menuList.push_front(*this);
        return;
    }
    if (beforeID == 0) {
        menuList.push_back(*this);
    } else {
        // The first menu with an ID at or above beforeID: with IDs 128, 130 and 200, beforeID 150
        // inserts before 200; when none qualifies the menu is appended.
        auto before = std::find_if(menuList.begin(), menuList.end(), [beforeID](const OSMenuHandle& menu) {
            return menu.GetMenuID() >= beforeID;
        });
        menuList.insert(before, *this);
        // Other negative IDs stay in the list only.
        if (beforeID < 0) {
            return;
        }
    }
    NS::Menu* mainMenu = NS::Application::sharedApplication().mainMenu();
    if (mainMenu == nullptr) {
        return;
    }
    const long index = menuBarIndex(mainMenu, beforeID);
    // No item tagged beforeID: the menu is listed but not shown in the bar.
    if (index < 0) {
        return;
    }
    // An untitled top-level item holds the menu; its creation reference is released once the bar
    // holds it.
    NS::MenuItem* item = NS::MenuItem::initWithTitle(CFSTR(""), nullptr, CFSTR(""));
    item->setSubmenu(GetNSMenu());
    mainMenu->insertItem(item, index);
    item->release();
}

void OSMenuHandle::RemoveFromMenuList()
{
    std::list<OSMenuHandle>& menuList = GetMenuList();
    // This menu's own entry: another menu may carry the same ID.
    auto entry = std::find(menuList.begin(), menuList.end(), *this);
    if (entry == menuList.end()) {
        return;
    }
    NS::Menu* mainMenu = NS::Application::sharedApplication().mainMenu();
    if (mainMenu != nullptr && GetNSMenu() != nullptr) {
        const auto& items = mainMenu->items();
        // The bar item is found by its submenu, not by tag.
        auto holding = std::find_if(items.begin(), items.end(), [this](const NS::MenuItem* item) {
            return item->submenu() == GetNSMenu();
        });
        if (holding != items.end()) {
            mainMenu->removeItemAtIndex(long(holding - items.begin()));
        }
    }
    menuList.erase(entry);
}

} // namespace Pellix
