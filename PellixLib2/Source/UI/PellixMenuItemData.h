#pragma once

// The reference value (refcon) an item of the library's menus carries for its owner, attached to
// the native item as its represented object.

#include <AppKit/NSMenu.h>

#include <cstdint>

namespace Pellix {

class PellixMenuItemData : public NS::Object
{
public:
    // Retain count one, refcon 0.
    static PellixMenuItemData* create() { return new PellixMenuItemData; }

    void SetRefCon(uint32_t refCon) { fRefCon = refCon; }
    uint32_t GetRefCon() const { return fRefCon; }

private:
    PellixMenuItemData() = default;
    ~PellixMenuItemData() override = default;

    uint32_t fRefCon = 0;
};

// The item's data, attached to it with refcon 0 when it has no represented object yet (the item
// holds the only reference). Null when the item represents an object of another kind, which stays.
PellixMenuItemData* DemandMenuItemData(NS::MenuItem* item);

} // namespace Pellix
