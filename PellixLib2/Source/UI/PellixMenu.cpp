#include "PellixMenu.h"

namespace Pellix {

PellixMenu* PellixMenu::initWithTitle(NS::String title)
{
    return new PellixMenu(title);
}

NS::Menu* PellixMenu::copyWithZone(void* zone) const
{
    // The platform's copy is a plain menu; its items (submenus copied through their own class)
    // move over to a menu of this class.
    NS::Menu* plainCopy = NS::Menu::copyWithZone(zone);
    auto* copy = new PellixMenu(plainCopy->title());
    copy->setAutoenablesItems(plainCopy->autoenablesItems());
    copy->fMenuID = fMenuID;
    while (plainCopy->numberOfItems() > 0) {
        NS::MenuItem* item = plainCopy->itemAtIndex(0);
        item->retain();
        plainCopy->removeItemAtIndex(0);
        copy->addItem(item);
        item->release();
    }
    plainCopy->release();
    return copy;
}

} // namespace Pellix
