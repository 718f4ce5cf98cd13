/*
 * Builds native menus at run time and ties each item to the command chain through a command ID
 * taken from one pool that every dynamic menu shares. An item is appended with its owner's value
 * and a fresh ID. When that ID comes back through HandleCommand, the owning menu, or a submenu
 * found by depth-first search, makes the item current in popup mode and tells its listeners.
 * PopupSelect makes this menu alone the gopher while the native menu shows, then puts the previous
 * gopher and successor back. Deleting items returns their IDs to the pool, and the static menu
 * list follows construction and destruction.
 */
#include "DynamicMenu.h"

#include "CommandSystem/ChainOfCommand.h"

#include <algorithm>

namespace Pellix {

// Every dynamic menu draws from this one pool, so no two live items in any menus share a command
// ID, and each deleted item's ID goes back to it.
CommandIDPool DynamicMenu::sCmdIDPool(6000, 4096);
std::vector<DynamicMenu*> DynamicMenu::sMenuList;

DynamicMenu::DynamicMenu()
    : RequestHandler(nullptr), fMenu(OSMenuHandle::CreateNewHierarchicalMenu(OSMenuHandle::kDynamicMenuType))
{
    fMenu.InsertMenuBeforeMenuID(-1);
    sMenuList.push_back(this);
    // The menu is its own first listener; its ItemSelected does nothing, so only added listeners
    // react.
    fListeners.push_back(this);
}

DynamicMenu::~DynamicMenu()
{
    // Deregistering before the items go stops any later broadcast from reaching this
    // half-destroyed listener.
    RemoveMenuItemSelectedListener(this);
    fCurrentItem = 0;
    fCurrentValue = 0;
    // Gives every item's command ID back to the shared pool before the native menu is removed from
    // the menu list.
    deleteAllItems();
    fSubMenus.clear();
    std::erase(sMenuList, this);
    fMenu.RemoveFromMenuList();
}

void DynamicMenu::SetMenuTitle(const UString& title)
{
    fMenu.SetMenuTitle(title);
}

unsigned short DynamicMenu::AppendItem(const UString& text, unsigned int value)
{
    // The ID first, so that an empty pool leaves the menu as it was.
    const unsigned int commandID = sCmdIDPool.GetNextID();
    short item = 0;
    // If the native append throws, the ID taken above goes back to the pool before the exception
    // moves on, so a failed append takes no ID out of the pool.
    try {
        item = fMenu.AppendItem(text);
    } catch (...) {
        sCmdIDPool.ReleaseID(commandID);
        throw;
    }
    // HandleCommand and CanHandle find the item again only by this ID.
    fMenu.SetMenuItemCommandID(item, commandID);
    fMenu.SetMenuItemRefCon(item, value);
    return item;
}

void DynamicMenu::AppendSubMenu(const UString& text, DynamicMenu* subMenu)
{
    // Submenu items and separators get no command ID from the pool; deleteAllItems skips items
    // whose ID is 0.
    const short item = fMenu.AppendItem(text);
    fMenu.SetMenuItemHierarchicalID(item, subMenu->fMenu.GetMenuID());
    fSubMenus.push_back(subMenu);
}

void DynamicMenu::AppendSeparator()
{
    fMenu.SetMenuItemRefCon(fMenu.AppendMenuSeparator(), kSeparatorValue);
}

void DynamicMenu::Clear()
{
    fCurrentItem = 0;
    fCurrentValue = 0;
    deleteAllItems();
    fSubMenus.clear();
}

void DynamicMenu::deleteAllItems()
{
    // From the last item down, so deleting an item never renumbers one still to be visited; with 3
    // items it deletes 3, 2, then 1.
    for (short item = fMenu.NumMenuItems(); item >= 1; --item) {
        if (const unsigned int commandID = fMenu.GetMenuItemCommandID(item); commandID != 0) {
            sCmdIDPool.ReleaseID(commandID);
        }
        fMenu.DeleteItem(item);
    }
}

unsigned short DynamicMenu::GetNumItems() const
{
    return fMenu.NumMenuItems();
}

UString DynamicMenu::GetItemStr(unsigned short item) const
{
    return fMenu.GetMenuItemText(item);
}

unsigned int DynamicMenu::GetItemValue(unsigned short item) const
{
    return fMenu.GetMenuItemRefCon(item);
}

unsigned int DynamicMenu::GetItemCommand(unsigned short item) const
{
    return fMenu.GetMenuItemCommandID(item);
}

unsigned short DynamicMenu::GetItemByValue(unsigned int value) const
{
    // Items are numbered from 1; with duplicate values the lowest number wins.
    for (unsigned short item = 1; item <= GetNumItems(); ++item) {
        if (GetItemValue(item) == value) {
            return item;
        }
    }
    return 0;
}

unsigned short DynamicMenu::findItemByCommand(uint32_t commandID) const
{
    for (unsigned short item = 1; item <= GetNumItems(); ++item) {
        if (GetItemCommand(item) == commandID) {
            return item;
        }
    }
    return 0;
}

UString DynamicMenu::GetCurrentItemStr() const
{
    // Command mode, no current item (0) or a number past the end all give an empty string.
    if (fMode != kPopupMode || fCurrentItem < 1 || fCurrentItem > GetNumItems()) {
        return UString();
    }
    return GetItemStr(fCurrentItem);
}

void DynamicMenu::makeCurrent(unsigned short item)
{
    for (unsigned short each = 1; each <= GetNumItems(); ++each) {
        // Checks only the given item and unchecks all others; the cached value is read from that
        // item.
        fMenu.SetMenuItemCheck(each, each == item);
    }
    fCurrentItem = item;
    fCurrentValue = GetItemValue(item);
}

void DynamicMenu::SetCurrentItem(unsigned short item)
{
    // Item 0, which GetItemByValue answers for an unknown value, leaves the current item as it
    // was.
    if (fMode == kPopupMode && item != 0) {
        makeCurrent(item);
    }
}

void DynamicMenu::SetCurrentItemByValue(unsigned int value)
{
    if (fMode == kPopupMode) {
        SetCurrentItem(GetItemByValue(value));
    }
}

void DynamicMenu::SetItemCheckMark(unsigned short item, bool checked)
{
    if (fMode == kCommandMode) {
        fMenu.SetMenuItemCheck(item, checked);
    }
}

void DynamicMenu::SetItemCheckMarkByValue(unsigned int value, bool checked)
{
    if (const unsigned short item = GetItemByValue(value); item != 0) {
        SetItemCheckMark(item, checked);
    }
}

void DynamicMenu::SetItemCommandKey(unsigned short item, unsigned int, char key)
{
    if (fMode == kCommandMode) {
        // The unnamed unsigned int is ignored; the key is passed as a signed char.
        fMenu.SetMenuItemCommandKey(item, false, static_cast<signed char>(key));
    }
}

void DynamicMenu::EnableItem(unsigned short item, bool enabled)
{
    fMenu.SetItemEnabled(item, enabled);
}

void DynamicMenu::EnableItemByValue(unsigned int value, bool enabled)
{
    if (const unsigned short item = GetItemByValue(value); item != 0) {
        EnableItem(item, enabled);
    }
}

void DynamicMenu::PopupSelect(int x, int y)
{
    ChainOfCommand& chain = ChainOfCommand::Instance();
    // Followers of the gopher and of this menu's successor: should either be destroyed while the
    // menu shows (by a listener of the chosen item), the follower's successor becomes its heir, so
    // that what is put back is alive.
    RequestHandler gopher(chain.GetGopher());
    RequestHandler successor(GetSuccessor());
    // With no successor, a command this menu tree cannot handle goes nowhere while the menu shows.
    SetSuccessor(nullptr);
    const auto restore = [&] {
        chain.SetGopher(gopher.GetSuccessor());
        SetSuccessor(successor.GetSuccessor());
    };
    // restore runs on both the normal and the throwing path, so the chain is always put back.
    try {
        if (chain.SetGopher(this)) {
            // Command mode has no current item, so nothing is preselected.
            const short defaultItem = fMode == kPopupMode ? short(fCurrentItem) : 0;
            fMenu.PopUpMenuSelect(Point{double(x), double(y)}, defaultItem);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void DynamicMenu::AddMenuItemSelectedListener(MenuItemSelectedListener* listener)
{
    fListeners.push_back(listener);
}

void DynamicMenu::RemoveMenuItemSelectedListener(MenuItemSelectedListener* listener)
{
    auto found = std::find(fListeners.begin(), fListeners.end(), listener);
    if (found != fListeners.end()) {
        fListeners.erase(found);
    }
}

void DynamicMenu::BroadcastItemSelected(unsigned short item, unsigned int value)
{
    // A listener may add or remove listeners while it is told; one removed by an earlier listener
    // may be deleted already and is not told.
    const std::vector<MenuItemSelectedListener*> listeners = fListeners;
    for (MenuItemSelectedListener* listener : listeners) {
        if (std::find(fListeners.begin(), fListeners.end(), listener) != fListeners.end()) {
            listener->ItemSelected(this, item, value);
        }
    }
}

bool DynamicMenu::CanHandle(const CommandSpecifier& command)
{
    // An item of this menu answers by its enabled state alone; submenus are asked, depth first,
    // only when no item here holds the ID.
    if (const unsigned short item = findItemByCommand(command.Value()); item != 0) {
        return fMenu.IsItemEnabled(item);
    }
    return std::any_of(fSubMenus.begin(), fSubMenus.end(),
                       [&command](DynamicMenu* subMenu) { return subMenu->CanHandle(command); });
}

bool DynamicMenu::HandleCommand(const CommandSpecifier& command)
{
    const unsigned short item = findItemByCommand(command.Value());
    if (item == 0) {
        return std::any_of(fSubMenus.begin(), fSubMenus.end(),
                           [&command](DynamicMenu* subMenu) { return subMenu->HandleCommand(command); });
    }
    if (fMode == kPopupMode) {
        // The chosen item becomes current before listeners are told, so they see it in
        // GetCurrentItem.
        makeCurrent(item);
    }
    BroadcastItemSelected(item, GetItemValue(item));
    return true;
}

void DynamicMenu::ItemSelected(DynamicMenu*, unsigned short, unsigned int) {}

} // namespace Pellix
