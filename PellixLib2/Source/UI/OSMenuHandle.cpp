/*
 * Manages a handle's lifetime and enable state over native menus. Each handle owns an
 * Implementation holding at most one reference to a menu. Copies and assignment retain the same
 * menu, while CloneMenu swaps in a fresh native copy. Enabling goes through the supermenu item
 * that the menu hangs under. The menu-bar update calls do nothing here.
 */
#include "OSMenuHandle.h"

#include "PellixMenu.h"

#include <functional>

namespace Pellix {

namespace {

// The item of the menu's supermenu that the menu hangs under; null for none.
NS::MenuItem* itemHoldingMenu(const NS::Menu* menu)
{
    NS::Menu* supermenu = menu != nullptr ? menu->supermenu() : nullptr;
    if (supermenu == nullptr) {
        return nullptr;
    }
    // Linear search matching each item's submenu by address.
    for (NS::MenuItem* item : supermenu->items()) {
        if (item->submenu() == menu) {
            return item;
        }
    }
    return nullptr;
}

} // namespace

OSMenuHandle::Implementation::Implementation(NS::Menu* menu) : fMenu(menu) {}

OSMenuHandle::Implementation::~Implementation()
{
    if (fMenu != nullptr) {
        fMenu->release();
    }
}

void OSMenuHandle::Implementation::retainMenu(NS::Menu* menu)
{
    if (menu != nullptr) {
        menu->retain();
    }
    // Retaining first keeps the menu alive when it is passed the menu it already holds as its last
    // reference.
    if (fMenu != nullptr) {
        fMenu->release();
    }
    fMenu = menu;
}

void OSMenuHandle::Throw(int code)
{
    throw Error(code);
}

const char* OSMenuHandle::ErrorType()
{
    return "OSMenuHandle";
}

OSMenuHandle::OSMenuHandle() : fImplementation(std::make_unique<Implementation>()) {}

OSMenuHandle::OSMenuHandle(std::unique_ptr<Implementation> implementation)
    : fImplementation(implementation ? std::move(implementation) : std::make_unique<Implementation>())
{}

OSMenuHandle::OSMenuHandle(const OSMenuHandle& other) : OSMenuHandle()
{
    // Starts from an empty record, then takes a reference of its own, so each handle releases
    // independently.
    fImplementation->retainMenu(other.GetNSMenu());
}

OSMenuHandle& OSMenuHandle::operator=(const OSMenuHandle& other)
{
    fImplementation->retainMenu(other.GetNSMenu());
    return *this;
}

OSMenuHandle::~OSMenuHandle() = default;

bool OSMenuHandle::operator<(const OSMenuHandle& other) const
{
    // std::less gives a total order on pointers, so handles can key ordered containers; empty
    // handles compare as null.
    return std::less<const NS::Menu*>()(GetNSMenu(), other.GetNSMenu());
}

void OSMenuHandle::CloneMenu(const OSMenuHandle& source)
{
    NS::Menu* original = source.GetNSMenu();
    // The copy arrives with one reference, which the new record takes over. Replacing the old
    // record releases this handle's previous menu.
    NS::Menu* copy = original != nullptr ? original->copyWithZone(original->menuZone()) : nullptr;
    if (copy == nullptr) {
        Throw(3);
    }
    fImplementation = std::make_unique<Implementation>(copy);
}

short OSMenuHandle::GetMenuID() const
{
    // Only a PellixMenu carries an ID; any other menu, or an empty handle, gives 0.
    const auto* menu = dynamic_cast<const PellixMenu*>(GetNSMenu());
    return menu != nullptr ? static_cast<short>(menu->GetID()) : 0;
}

bool OSMenuHandle::IsValid() const
{
    return GetNSMenu() != nullptr && GetNSMenu()->retainCount() != 0;
}

void OSMenuHandle::Clear()
{
    fImplementation->retainMenu(nullptr);
}

void OSMenuHandle::Enable()
{
    SetEnabled(true);
}

void OSMenuHandle::Disable()
{
    SetEnabled(false);
}

void OSMenuHandle::SetEnabled(bool enabled)
{
    if (NS::MenuItem* item = itemHoldingMenu(GetNSMenu())) {
        item->setEnabled(enabled);
    }
}

bool OSMenuHandle::IsEnabled() const
{
    NS::MenuItem* item = itemHoldingMenu(GetNSMenu());
    return item == nullptr || item->isEnabled();
}

void OSMenuHandle::UpdateMenuBar() {}

void OSMenuHandle::DrawMenuBar() {}

void OSMenuHandle::RebuildSubMenus() {}

void OSMenuHandle::EnableQuitMenuCommand(bool) {}

} // namespace Pellix
