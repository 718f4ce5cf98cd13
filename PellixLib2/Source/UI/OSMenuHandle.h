#pragma once

// The library's menus: native menus behind a small value handle. A menu carries a 16-bit menu ID;
// its items are numbered from 1 and hold a text, a command ID, a key equivalent with modifiers, a
// check mark, an enabled state, an optional submenu and a 32-bit reference value (the refcon).
// Every item made here sends its action to the shared menu target, which hands the item's command
// to the command chain. Process-wide registries keep prototype menus, the singleton copies of
// prototypes and the menu list, the menus installed for the menu bar. Main thread only.

#include "Geometry.h"

#include "UString/UString.h"

#include <cstdint>
#include <memory>

namespace NS {
class Menu;
}

namespace Pellix {

class OSMenuHandle
{
public:
    // The record behind a handle: one strong reference to a native menu, or none.
    class Implementation
    {
    public:
        // Takes over one reference to the menu; null for none.
        explicit Implementation(NS::Menu* menu = nullptr);
        ~Implementation();
        Implementation(const Implementation&) = delete;
        Implementation& operator=(const Implementation&) = delete;

        NS::Menu* menu() const { return fMenu; }
        // Retains the new menu before releasing the old one.
        void retainMenu(NS::Menu* menu);

    private:
        NS::Menu* fMenu;
    };

    // The kind of menu a caller asks for. Every kind is the same native menu here.
    enum Type : int32_t
    {
        kDynamicMenuType = 6,
    };

    // Thrown by value: 1 no prototype menu for the ID, 2 the native menu was not made, 3 the native
    // copy failed.
    class Error
    {
    public:
        explicit Error(int32_t code) : fCode(code) {}
        int32_t code() const { return fCode; }

    private:
        int32_t fCode;
    };
    [[noreturn]] static void Throw(int code);
    static const char* ErrorType();

    // An empty handle.
    OSMenuHandle();
    explicit OSMenuHandle(std::unique_ptr<Implementation> implementation);
    // Copies share the native menu.
    OSMenuHandle(const OSMenuHandle& other);
    OSMenuHandle& operator=(const OSMenuHandle& other);
    virtual ~OSMenuHandle();

    // By the native menu's address.
    bool operator==(const OSMenuHandle& other) const { return GetNSMenu() == other.GetNSMenu(); }
    bool operator!=(const OSMenuHandle& other) const { return GetNSMenu() != other.GetNSMenu(); }
    bool operator<(const OSMenuHandle& other) const;
    bool operator>(const OSMenuHandle& other) const { return other < *this; }

    // The native menu; null for an empty handle.
    NS::Menu* GetNSMenu() const { return fImplementation->menu(); }

    // A new menu with that ID, registered nowhere.
    static OSMenuHandle CreateNewStandaloneMenu(short id, Type type);
    // A new menu with an ID that no prototype menu has; the memory-full error when none is free.
    static OSMenuHandle CreateNewHierarchicalMenu(Type type);
    // A new menu with that ID, the prototype of the ID from now on.
    static OSMenuHandle CreateNewPrototypeMenu(short id);
    // A new copy of the ID's prototype menu.
    static OSMenuHandle CopyPrototypeMenu(short id);
    // The one copy of the ID's prototype that every call shares.
    static OSMenuHandle GetSingletonMenu(short id);
    static bool IsSingletonMenu(short id);
    // The first menu of the menu list with that ID, assigned to `menu`.
    static bool FindInMenuList(short id, OSMenuHandle& menu);

    // This handle takes a new copy of the source's menu.
    void CloneMenu(const OSMenuHandle& source);
    // -1: registered at the front of the menu list only. 0: at the end of the menu list and in the
    // menu bar before its last menu. Another ID: in the menu list before the first menu whose ID is
    // not below it; when positive, also in the menu bar at the top-level item tagged with it.
    void InsertMenuBeforeMenuID(short beforeID);
    // Out of the menu list and the menu bar.
    void RemoveFromMenuList();
    short GetMenuID() const;
    bool IsValid() const;
    // Lets go of the menu; the handle is then empty.
    void Clear();

    // Items, numbered from 1. The caller passes an existing item.
    short NumMenuItems() const;
    // A new item sending its command to the command chain; answers its number.
    short AppendItem(const UString& text);
    // After the item `afterItem`: at the top when negative, at the end when past it.
    void InsertItem(short afterItem, const UString& text);
    void DeleteItem(short item);
    short AppendMenuSeparator();
    void InsertMenuSeparator(short afterItem);
    void SetMenuTitle(const UString& title);
    UString GetMenuTitle() const;
    void SetMenuItemText(short item, const UString& text);
    UString GetMenuItemText(short item) const;
    // The text, then, unless `quoted` is empty, a blank and `quoted` between apostrophes.
    void AppendQuotedStrToMenuItem(short item, const UString& text, const UString& quoted);
    void EnableItem(short item);
    void DisableItem(short item);
    void SetItemEnabled(short item, bool enabled);
    bool IsItemEnabled(short item) const;
    void SetMenuItemCommandID(short item, unsigned int commandID);
    unsigned int GetMenuItemCommandID(short item) const;
    // 0 for an item never given one.
    void SetMenuItemRefCon(short item, unsigned int refCon);
    unsigned int GetMenuItemRefCon(short item) const;
    // The key equivalent is the lower-case form of `key`.
    void SetMenuItemCommandKey(short item, bool, short key);
    // Leaves `key` as it was when the item has no key equivalent.
    void GetMenuItemCommandKey(short item, bool, unsigned short* key) const;
    // The library's modifier bits: 0x0100 command, 0x0200 shift, 0x0800 option, 0x1000 control.
    void SetMenuItemModifiers(short item, short modifiers);
    short GetMenuItemModifiers(short item) const;
    // Hangs the menu-list menu with that ID under the item and enables the item; nothing when the
    // menu list has no such menu.
    void SetMenuItemHierarchicalID(short item, short menuID);
    void SetMenuItemCheck(short item, bool checked);
    bool IsMenuItemHierarchical(short item) const;
    short GetMenuItemHierarchicalID(short item) const;

    // The item of the supermenu that this menu hangs under; nothing without one.
    void Enable();
    void Disable();
    void SetEnabled(bool enabled);
    // True without such an item.
    bool IsEnabled() const;

    // Shows the menu under the pointer for the mouse-down being handled and waits for the user. The
    // chosen item's command has reached the command chain when it returns. Answers the chosen item,
    // `defaultItem` when nothing was chosen, and 0 outside a mouse-down.
    short PopUpMenuSelect(const Point& where, short defaultItem);

    // The menu bar is drawn and rebuilt by the platform.
    static void UpdateMenuBar();
    static void DrawMenuBar();
    void RebuildSubMenus();
    static void EnableQuitMenuCommand(bool enable);

private:
    std::unique_ptr<Implementation> fImplementation;
};

} // namespace Pellix
