/*
 * Carries out the library's item calls on the native menu behind an OSMenuHandle: items are
 * numbered from 1, turned into native indices by subtracting 1, and read or changed through
 * GetNSMenu. New command items send DoMenu to the menu target singleton; command IDs live in the
 * native item tag, reference constants in attached item data, and modifier keys go through a
 * four-entry table pairing library bits with Cocoa flags.
 */
#include "MenuTargetSingleton.h"
#include "OSMenuHandle.h"
#include "PellixMenuItemData.h"

#include "UString/UStringConvertMac.h"
#include "UString/UStringUtil.h"

#include <algorithm>
#include <array>

namespace Pellix {

namespace {

struct ModifierBit
{
    // The bit in the library's modifiers value.
    short fLibraryBit;
    // The matching bit in the native key-equivalent modifier mask.
    unsigned long fCocoaFlag;
};

constexpr std::array<ModifierBit, 4> kModifierBits{{
    {0x0100, 1ul << 20}, // command
    {0x0200, 1ul << 17}, // shift
    {0x0800, 1ul << 19}, // option
    {0x1000, 1ul << 18}, // control
}};

// Item 1 is native index 0; item must lie between 1 and NumMenuItems().
NS::MenuItem* itemAt(const NS::Menu* menu, short item)
{
    return menu->itemAtIndex(item - 1);
}

// After `afterItem`: the top for a negative one, the end for one past it.
long insertionIndex(const NS::Menu* menu, short afterItem)
{
    // afterItem 0 gives index 0, the top; with 5 items, 3 gives index 3, just after item 3, and 9
    // is clamped to 5.
    return afterItem < 0 ? 0 : std::min<long>(afterItem, menu->numberOfItems());
}

// Created with no action and an empty key equivalent, then pointed at the target singleton so that
// choosing it calls DoMenu.
NS::MenuItem* newCommandItem(const UString& text)
{
    NS::MenuItem* item = NS::MenuItem::initWithTitle(UStringToCF(text).get(), nullptr, CFSTR(""));
    item->setTarget(MenuTargetSingleton::Instance());
    item->setAction(MenuTargetSingleton::DoMenu);
    return item;
}

// Gives up the caller's reference once the menu holds the item.
void insertReleasing(NS::Menu* menu, NS::MenuItem* item, long index)
{
    menu->insertItem(item, index);
    item->release();
}

} // namespace

short OSMenuHandle::NumMenuItems() const
{
    return short(GetNSMenu()->numberOfItems());
}

short OSMenuHandle::AppendItem(const UString& text)
{
    insertReleasing(GetNSMenu(), newCommandItem(text), GetNSMenu()->numberOfItems());
    // The appended item is the last, so the new count is its number: 4 items before gives 5.
    return NumMenuItems();
}

void OSMenuHandle::InsertItem(short afterItem, const UString& text)
{
    insertReleasing(GetNSMenu(), newCommandItem(text), insertionIndex(GetNSMenu(), afterItem));
}

void OSMenuHandle::DeleteItem(short item)
{
    GetNSMenu()->removeItemAtIndex(item - 1);
}

short OSMenuHandle::AppendMenuSeparator()
{
    insertReleasing(GetNSMenu(), NS::MenuItem::separatorItem(), GetNSMenu()->numberOfItems());
    return NumMenuItems();
}

void OSMenuHandle::InsertMenuSeparator(short afterItem)
{
    insertReleasing(GetNSMenu(), NS::MenuItem::separatorItem(), insertionIndex(GetNSMenu(), afterItem));
}

void OSMenuHandle::SetMenuTitle(const UString& title)
{
    GetNSMenu()->setTitle(UStringToCF(title).get());
}

UString OSMenuHandle::GetMenuTitle() const
{
    return CFToUString(GetNSMenu()->title());
}

void OSMenuHandle::SetMenuItemText(short item, const UString& text)
{
    itemAt(GetNSMenu(), item)->setTitle(UStringToCF(text).get());
}

UString OSMenuHandle::GetMenuItemText(short item) const
{
    return CFToUString(itemAt(GetNSMenu(), item)->title());
}

void OSMenuHandle::AppendQuotedStrToMenuItem(short item, const UString& text, const UString& quoted)
{
    UString title = text;
    // Text "Undo" with quoted "Typing" gives "Undo 'Typing'"; an empty quoted string leaves the
    // text as it is.
    if (!quoted.empty()) {
        title.append(" '", UString::kUTF8);
        title.append(quoted);
        title.append("'", UString::kUTF8);
    }
    SetMenuItemText(item, title);
}

void OSMenuHandle::EnableItem(short item)
{
    SetItemEnabled(item, true);
}

void OSMenuHandle::DisableItem(short item)
{
    SetItemEnabled(item, false);
}

void OSMenuHandle::SetItemEnabled(short item, bool enabled)
{
    itemAt(GetNSMenu(), item)->setEnabled(enabled);
}

bool OSMenuHandle::IsItemEnabled(short item) const
{
    return itemAt(GetNSMenu(), item)->isEnabled();
}

void OSMenuHandle::SetMenuItemCommandID(short item, unsigned int commandID)
{
    itemAt(GetNSMenu(), item)->setTag(long(commandID));
}

unsigned int OSMenuHandle::GetMenuItemCommandID(short item) const
{
    return static_cast<unsigned int>(itemAt(GetNSMenu(), item)->tag());
}

void OSMenuHandle::SetMenuItemRefCon(short item, unsigned int refCon)
{
    // DemandMenuItemData may give null; the value is then dropped here and reads back as 0.
    if (PellixMenuItemData* data = DemandMenuItemData(itemAt(GetNSMenu(), item))) {
        data->SetRefCon(refCon);
    }
}

unsigned int OSMenuHandle::GetMenuItemRefCon(short item) const
{
    const PellixMenuItemData* data = DemandMenuItemData(itemAt(GetNSMenu(), item));
    return data != nullptr ? data->GetRefCon() : 0;
}

void OSMenuHandle::SetMenuItemCommandKey(short item, bool, short key)
{
    // The bool is not used; the key becomes one lowercased unit, so 'S' is stored as "s".
    const UString::value_type unit = ToLower(static_cast<unsigned short>(key));
    itemAt(GetNSMenu(), item)->setKeyEquivalent(UStringToCF(UString(&unit, 1)).get());
}

void OSMenuHandle::GetMenuItemCommandKey(short item, bool, unsigned short* key) const
{
    const UString keyEquivalent = CFToUString(itemAt(GetNSMenu(), item)->keyEquivalent());
    // With no key equivalent *key is left untouched; otherwise only the first unit is returned.
    if (!keyEquivalent.empty()) {
        *key = keyEquivalent[0];
    }
}

void OSMenuHandle::SetMenuItemModifiers(short item, short modifiers)
{
    unsigned long mask = 0;
    // Each library bit set adds its flag: 0x0300 gives command and shift, (1 << 20) | (1 << 17);
    // other bits are dropped.
    for (const ModifierBit& bit : kModifierBits) {
        if ((modifiers & bit.fLibraryBit) != 0) {
            mask |= bit.fCocoaFlag;
        }
    }
    itemAt(GetNSMenu(), item)->setKeyEquivalentModifierMask(mask);
}

short OSMenuHandle::GetMenuItemModifiers(short item) const
{
    const unsigned long mask = itemAt(GetNSMenu(), item)->keyEquivalentModifierMask();
    short modifiers = 0;
    // The reverse mapping; native flags outside the table are ignored.
    for (const ModifierBit& bit : kModifierBits) {
        if ((mask & bit.fCocoaFlag) != 0) {
            modifiers |= bit.fLibraryBit;
        }
    }
    return modifiers;
}

void OSMenuHandle::SetMenuItemHierarchicalID(short item, short menuID)
{
    OSMenuHandle submenu;
    // Only menus in the menu list can be attached; for any other ID the item is left alone.
    if (!FindInMenuList(menuID, submenu)) {
        return;
    }
    NS::MenuItem* holder = itemAt(GetNSMenu(), item);
    GetNSMenu()->setSubmenu(submenu.GetNSMenu(), holder);
    holder->setEnabled(true);
}

void OSMenuHandle::SetMenuItemCheck(short item, bool checked)
{
    // Native state 1 shows the check mark, 0 clears it.
    itemAt(GetNSMenu(), item)->setState(checked ? 1 : 0);
}

bool OSMenuHandle::IsMenuItemHierarchical(short) const
{
    return false;
}

short OSMenuHandle::GetMenuItemHierarchicalID(short) const
{
    return 0;
}

} // namespace Pellix
