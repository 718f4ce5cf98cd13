#include "OSMenuHandle.h"
#include "ViewMacCocoa.h"

#include <AppKit/NSPopUpButtonCell.h>

#include "ScopedObjc.h"

namespace Pellix {

namespace {

// The menu opens this far right of the point asked for, over a one-point rectangle.
constexpr double kPopUpOffsetX = 11.0;

} // namespace

short OSMenuHandle::PopUpMenuSelect(const Point& where, short defaultItem)
{
    ViewMacCocoa* view = gCurrentMouseDownView;
    NS::Event* event = view != nullptr ? view->currentMouseDownEvent() : nullptr;
    if (event == nullptr) {
        return 0;
    }
    Cocoa::scoped_objc<NS::PopUpButtonCell> cell(NS::PopUpButtonCell::initTextCell(CFSTR(""), false));
    cell->setAltersStateOfSelectedItem(false);
    cell->setMenu(GetNSMenu());
    cell->trackMouse(event, NS::MakeRect(where.x + kPopUpOffsetX, where.y, 1.0, 1.0), view, true);
    if (cell->selectedItem() == nullptr) {
        return defaultItem;
    }
    return short(cell->indexOfSelectedItem() + 1);
}

} // namespace Pellix
