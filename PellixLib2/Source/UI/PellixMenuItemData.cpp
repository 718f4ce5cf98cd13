/*
 * Finds the menu item data that holds an item's refcon, or creates and attaches it on first
 * demand.
 */
#include "PellixMenuItemData.h"

namespace Pellix {

PellixMenuItemData* DemandMenuItemData(NS::MenuItem* item)
{
    if (NS::Object* represented = item->representedObject()) {
        return dynamic_cast<PellixMenuItemData*>(represented);
    }
    PellixMenuItemData* data = PellixMenuItemData::create();
    item->setRepresentedObject(data);
    data->release();
    return data;
}

} // namespace Pellix
