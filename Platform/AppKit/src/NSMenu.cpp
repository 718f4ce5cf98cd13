/*
 * Menu holds one retain on each of its items, and each item records the menu it is in, so it can
 * be in at most one menu. An item holds its submenu and sets the submenu's back pointer to itself;
 * supermenu follows that pointer to the item's menu. Titles and key equivalents always hold a
 * retained, non-null string. copyWithZone copies items and submenus deeply but shares targets and
 * represented objects.
 */
#include <AppKit/NSMenu.h>
#include <Foundation/NSException.h>

#include "Retained.h"

namespace NS {

namespace {

String retainedOrEmpty(String string)
{
    // A null string becomes an empty one, retained either way, so every setter and destructor
    // release is balanced.
    return static_cast<String>(CFRetain(string != nullptr ? string : CFSTR("")));
}

} // namespace

MenuItem::MenuItem(String title) : fTitle(retainedOrEmpty(title)), fKeyEquivalent(retainedOrEmpty(nullptr)) {}

MenuItem* MenuItem::initWithTitle(String title, Action action, String keyEquivalent)
{
    auto* item = new MenuItem(title);
    item->fAction = action;
    // setKeyEquivalent also turns a null key into an empty string.
    item->setKeyEquivalent(keyEquivalent);
    return item;
}

MenuItem* MenuItem::separatorItem()
{
    auto* item = new MenuItem(nullptr);
    item->fSeparator = true;
    // Separators start disabled.
    item->fEnabled = false;
    return item;
}

MenuItem::~MenuItem()
{
    // Clears the submenu's back pointer as well as dropping the hold.
    setSubmenu(nullptr);
    CFRelease(fTitle);
    CFRelease(fKeyEquivalent);
    AppKit::replaceHeld(fRepresentedObject, static_cast<Object*>(nullptr));
}

void MenuItem::setTitle(String title)
{
    String old = fTitle;
    fTitle = retainedOrEmpty(title);
    // The old title is released only after the new one is retained, so passing the current title
    // keeps it alive.
    CFRelease(old);
}

void MenuItem::setKeyEquivalent(String keyEquivalent)
{
    String old = fKeyEquivalent;
    fKeyEquivalent = retainedOrEmpty(keyEquivalent);
    CFRelease(old);
}

void MenuItem::setSubmenu(Menu* submenu)
{
    if (fSubmenu != nullptr) {
        // Detaching the old submenu first means that, if it survives elsewhere, it reports no
        // supermenu.
        fSubmenu->fParentItem = nullptr;
    }
    AppKit::replaceHeld(fSubmenu, submenu);
    if (fSubmenu != nullptr) {
        fSubmenu->fParentItem = this;
    }
}

void MenuItem::setRepresentedObject(Object* object)
{
    AppKit::replaceHeld(fRepresentedObject, object);
}

void MenuItem::performAction()
{
    if (fAction != nullptr) {
        // Calls the action with the target and this item; an item without an action does nothing.
        fAction(fTarget, this);
    }
}

Menu::Menu(String title) : fTitle(retainedOrEmpty(title)) {}

Menu::~Menu()
{
    CFRelease(fTitle);
    for (MenuItem* item : fItems) {
        // Clearing the item's menu lets an item that survives elsewhere be inserted into another
        // menu.
        item->fMenu = nullptr;
        item->release();
    }
}

void Menu::setTitle(String title)
{
    String old = fTitle;
    fTitle = retainedOrEmpty(title);
    CFRelease(old);
}

void Menu::addItem(MenuItem* item)
{
    insertItem(item, numberOfItems());
}

void Menu::insertItem(MenuItem* item, long index)
{
    // index == count is allowed and appends.
    if (index < 0 || index > numberOfItems()) {
        throw Exception("NSRangeException", "menu item index out of range");
    }
    // An item already in any menu, this one included, is refused before anything changes.
    if (item->fMenu != nullptr) {
        throw Exception("NSInternalInconsistencyException", "the item is already in a menu");
    }
    item->retain();
    item->fMenu = this;
    fItems.insert(fItems.begin() + index, item);
}

void Menu::removeItemAtIndex(long index)
{
    // itemAtIndex throws on a bad index before anything is erased.
    MenuItem* item = itemAtIndex(index);
    fItems.erase(fItems.begin() + index);
    item->fMenu = nullptr;
    item->release();
}

MenuItem* Menu::itemAtIndex(long index) const
{
    if (index < 0 || index >= numberOfItems()) {
        throw Exception("NSRangeException", "menu item index out of range");
    }
    return fItems[size_t(index)];
}

void Menu::setSubmenu(Menu* menu, MenuItem* item)
{
    // Only a menu whose parent item sits in a menu is refused; one attached to an item that is in
    // no menu is moved to this item.
    if (menu != nullptr && menu->supermenu() != nullptr) {
        throw Exception("NSInternalInconsistencyException", "the menu already has a supermenu");
    }
    item->setSubmenu(menu);
}

Menu* Menu::supermenu() const
{
    // Null when there is no parent item or that item is in no menu.
    return fParentItem != nullptr ? fParentItem->fMenu : nullptr;
}

void Menu::update()
{
    // When autoenabling is off, items keep their fEnabled. When it is on, only items whose target
    // is a MenuItemValidation are revalidated.
    if (!fAutoenablesItems) {
        return;
    }
    for (MenuItem* item : fItems) {
        if (auto* validation = dynamic_cast<MenuItemValidation*>(item->fTarget)) {
            item->fEnabled = validation->validateMenuItem(item);
        }
    }
}

Menu* Menu::copyWithZone(void*) const
{
    auto* copy = new Menu(fTitle);
    copy->fAutoenablesItems = fAutoenablesItems;
    for (const MenuItem* item : fItems) {
        auto* itemCopy = new MenuItem(item->fTitle);
        itemCopy->fSeparator = item->fSeparator;
        itemCopy->fTag = item->fTag;
        itemCopy->fState = item->fState;
        itemCopy->setKeyEquivalent(item->fKeyEquivalent);
        itemCopy->fKeyEquivalentModifierMask = item->fKeyEquivalentModifierMask;
        itemCopy->fEnabled = item->fEnabled;
        // The target is shared, and the represented object gets a second hold rather than a copy.
        itemCopy->fTarget = item->fTarget;
        itemCopy->fAction = item->fAction;
        itemCopy->setRepresentedObject(item->fRepresentedObject);
        if (item->fSubmenu != nullptr) {
            Menu* submenu = item->fSubmenu->copyWithZone(nullptr);
            itemCopy->setSubmenu(submenu);
            // The item now holds the copied submenu, so the reference from copyWithZone is
            // dropped.
            submenu->release();
        }
        copy->addItem(itemCopy);
        // addItem retained the copy, so the creation reference is dropped and the menu becomes its
        // only owner.
        itemCopy->release();
    }
    return copy;
}

} // namespace NS
