#pragma once

// Menus and their items. Made with a retain count of one; a menu retains its items, an item its
// submenu and its represented object. Targets are not retained.

#include <AppKit/NSResponder.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <vector>

namespace NS {

class Menu;
class MenuItem;

// A target that decides whether a menu item it handles is enabled.
class MenuItemValidation
{
public:
    virtual bool validateMenuItem(MenuItem* item) = 0;

protected:
    ~MenuItemValidation() = default;
};

class MenuItem : public Object
{
public:
    static MenuItem* create(String title) { return new MenuItem(title); }
    static MenuItem* initWithTitle(String title, Action action, String keyEquivalent);
    static MenuItem* separatorItem();

    String title() const { return fTitle; }
    void setTitle(String title);
    bool isSeparatorItem() const { return fSeparator; }
    Menu* submenu() const { return fSubmenu; }
    // The submenu's supermenu becomes the menu holding this item.
    void setSubmenu(Menu* submenu);
    // The menu holding the item; NULL for none.
    Menu* menu() const { return fMenu; }

    long tag() const { return fTag; }
    void setTag(long tag) { fTag = tag; }
    Object* target() const { return fTarget; }
    void setTarget(Object* target) { fTarget = target; }
    Action action() const { return fAction; }
    void setAction(Action action) { fAction = action; }
    String keyEquivalent() const { return fKeyEquivalent; }
    void setKeyEquivalent(String keyEquivalent);
    // Command by default.
    unsigned long keyEquivalentModifierMask() const { return fKeyEquivalentModifierMask; }
    void setKeyEquivalentModifierMask(unsigned long mask) { fKeyEquivalentModifierMask = mask; }
    // 0 (off) or 1 (on).
    long state() const { return fState; }
    void setState(long state) { fState = state; }
    bool isEnabled() const { return fEnabled; }
    void setEnabled(bool enabled) { fEnabled = enabled; }
    Object* representedObject() const { return fRepresentedObject; }
    void setRepresentedObject(Object* object);

    // Sends the action to the target, as choosing the item does.
    void performAction();

private:
    friend class Menu;

    explicit MenuItem(String title);
    ~MenuItem() override;

    String fTitle;
    bool fSeparator = false;
    Menu* fSubmenu = nullptr;
    Menu* fMenu = nullptr;
    long fTag = 0;
    Object* fTarget = nullptr;
    Action fAction = nullptr;
    String fKeyEquivalent;
    unsigned long fKeyEquivalentModifierMask = 1ul << 20;
    long fState = 0;
    bool fEnabled = true;
    Object* fRepresentedObject = nullptr;
};

class Menu : public Object
{
public:
    static Menu* create(String title) { return new Menu(title); }
    static Menu* initWithTitle(String title) { return new Menu(title); }

    String title() const { return fTitle; }
    void setTitle(String title);
    void addItem(MenuItem* item);
    // An index past the end raises NSRangeException, an item already in a menu
    // NSInternalInconsistencyException.
    void insertItem(MenuItem* item, long index);
    void removeItemAtIndex(long index);
    MenuItem* itemAtIndex(long index) const;
    long numberOfItems() const { return long(fItems.size()); }
    const std::vector<MenuItem*>& items() const { return fItems; }

    // Raises NSInternalInconsistencyException when the menu already has a supermenu.
    void setSubmenu(Menu* menu, MenuItem* item);
    // The menu holding the item whose submenu this is; NULL for none.
    Menu* supermenu() const;

    bool autoenablesItems() const { return fAutoenablesItems; }
    void setAutoenablesItems(bool autoenables) { fAutoenablesItems = autoenables; }
    // In a menu that enables its items: each item with a target that validates becomes enabled as the
    // target answers.
    void update();

    // A new menu (retain count one) with copies of the items and their submenus; represented objects
    // are shared.
    virtual Menu* copyWithZone(void* zone) const;
    // The zone copies are made in.
    void* menuZone() const { return nullptr; }

protected:
    explicit Menu(String title);
    ~Menu() override;

private:
    friend class MenuItem;

    String fTitle;
    std::vector<MenuItem*> fItems;
    bool fAutoenablesItems = true;
    // The item whose submenu this is.
    MenuItem* fParentItem = nullptr;
};

} // namespace NS
