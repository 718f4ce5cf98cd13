#pragma once

// The one target of every item of the library's menus: a chosen item becomes a command for the
// command chain, and the chain decides whether an item is enabled. An item's command ID is its
// tag; the command's first half is the tag's bits 16-31, its second half bits 0-15. Main thread
// only.

#include <AppKit/NSMenu.h>

namespace Pellix {

class MenuTargetSingleton : public NS::Object, public NS::MenuItemValidation
{
public:
    // Made on first use, never destroyed.
    static MenuTargetSingleton* Instance();

    // The items' action: dispatches the sender's command along the chain.
    static void DoMenu(NS::Object* target, NS::Object* sender);
    // Whether the chain can handle the item's command.
    bool validateMenuItem(NS::MenuItem* item) override;

private:
    MenuTargetSingleton() = default;
    ~MenuTargetSingleton() override = default;
};

} // namespace Pellix
