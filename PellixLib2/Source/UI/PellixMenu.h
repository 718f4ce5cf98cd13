#pragma once

// The native menu of the library's menus: a menu that carries its menu ID, also into its copies.

#include <AppKit/NSMenu.h>

#include <cstdint>

namespace Pellix {

class PellixMenu : public NS::Menu
{
public:
    // Retain count one, menu ID 0.
    static PellixMenu* initWithTitle(NS::String title);

    // Callers use the low 16 bits as a signed menu ID.
    void SetID(int32_t menuID) { fMenuID = menuID; }
    int32_t GetID() const { return fMenuID; }

    // A PellixMenu with copies of the items and the same ID.
    NS::Menu* copyWithZone(void* zone) const override;

private:
    explicit PellixMenu(NS::String title) : NS::Menu(title) {}
    ~PellixMenu() override = default;

    int32_t fMenuID = 0;
};

} // namespace Pellix
