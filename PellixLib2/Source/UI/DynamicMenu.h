#pragma once

// A menu built at run time. Each item carries a 32-bit value of its owner's and a command ID from
// one pool shared by all dynamic menus; a chosen item comes back through the command chain, which
// the menu serves as a request handler, and is announced to the menu's listeners with its value.
// Shown as a popup at a point or hung under another menu. Main thread only.

#include "CommandIDPool.h"
#include "OSMenuHandle.h"

#include "CommandSystem/RequestHandler.h"
#include "UString/UString.h"

#include <cstdint>
#include <vector>

namespace Pellix {

class DynamicMenu;

class MenuItemSelectedListener
{
public:
    virtual ~MenuItemSelectedListener() = default;
    virtual void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned int value) = 0;
};

class DynamicMenu : public RequestHandler, public MenuItemSelectedListener
{
public:
    enum Mode : int32_t
    {
        // One current item, shown by a check mark.
        kPopupMode = 0,
        // Check marks and key equivalents are the owner's.
        kCommandMode = 1,
    };

    // The value of every separator.
    static constexpr unsigned int kSeparatorValue = 0xDEADF00D;

    // The command IDs of all dynamic menus' items.
    static CommandIDPool sCmdIDPool;
    // Every live dynamic menu, in order of construction.
    static std::vector<DynamicMenu*> sMenuList;

    // Registered in the menu list, not in the menu bar; popup mode.
    DynamicMenu();
    ~DynamicMenu() override;

    // A handle on the native menu.
    OSMenuHandle GetMenu() const { return fMenu; }

    void SetMenuTitle(const UString& title);
    // Answers the new item's number. When the pool has no command ID left, throws its memory-full
    // error and leaves the menu as it was.
    unsigned short AppendItem(const UString& text, unsigned int value);
    // The submenu is borrowed: its owner keeps it alive while this menu refers to it.
    void AppendSubMenu(const UString& text, DynamicMenu* subMenu);
    void AppendSeparator();
    // Gives every item's command ID back; the submenus are forgotten, not destroyed.
    void Clear();

    unsigned short GetNumItems() const;
    UString GetItemStr(unsigned short item) const;
    unsigned int GetItemValue(unsigned short item) const;
    unsigned int GetItemCommand(unsigned short item) const;
    // The first item with the value; 0 for none.
    unsigned short GetItemByValue(unsigned int value) const;

    // 0 for none.
    unsigned short GetCurrentItem() const { return fCurrentItem; }
    // Empty unless in popup mode with a current item.
    UString GetCurrentItemStr() const;
    // Popup mode only: the item becomes current and the only one checked.
    void SetCurrentItem(unsigned short item);
    void SetCurrentItemByValue(unsigned int value);
    // Command mode only.
    void SetItemCheckMark(unsigned short item, bool checked);
    void SetItemCheckMarkByValue(unsigned int value, bool checked);
    void SetItemCommandKey(unsigned short item, unsigned int, char key);
    void EnableItem(unsigned short item, bool enabled);
    void EnableItemByValue(unsigned int value, bool enabled);
    // Keeps the current item and the check marks.
    void SetMode(Mode mode) { fMode = mode; }

    // Shows the menu at (x, y) while this menu alone is the command chain, so that the chosen item
    // reaches this menu's tree and nothing else. Nothing shows when the gopher refuses to give way.
    void PopupSelect(int x, int y);

    // Listeners are borrowed; the menu itself is the first.
    void AddMenuItemSelectedListener(MenuItemSelectedListener* listener);
    void RemoveMenuItemSelectedListener(MenuItemSelectedListener* listener);
    void BroadcastItemSelected(unsigned short item, unsigned int value);

    bool CanHandle(const CommandSpecifier& command) override;
    bool HandleCommand(const CommandSpecifier& command) override;
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned int value) override;

private:
    // The item holding the command ID; 0 for none.
    unsigned short findItemByCommand(uint32_t commandID) const;
    // The item becomes current and the only one checked.
    void makeCurrent(unsigned short item);
    // From the last item to the first, giving their command IDs back.
    void deleteAllItems();

    OSMenuHandle fMenu;
    std::vector<DynamicMenu*> fSubMenus;
    std::vector<MenuItemSelectedListener*> fListeners;
    uint16_t fCurrentItem = 0;
    uint32_t fCurrentValue = 0;
    Mode fMode = kPopupMode;
};

} // namespace Pellix
