/*
 * Tracks a pop-up click by handing a description of it (event type, window location, rect, view
 * and the menu's item titles) to a process-wide answer queue, then acting on the index that comes
 * back. The cell holds its text, its menu and its selected item. setMenu clears the selection.
 * trackMouse either stores the chosen item, optionally marks it as the only item that is on, and
 * fires its action, or it clears the selection.
 */
#include <AppKit/NSPopUpButtonCell.h>
#include <Foundation/NSString.h>

#include "PopUpScript.h"
#include "Retained.h"

namespace AppKitPlatform {

AnswerQueue<PopUpAnswer, PopUpTracking>& popUpAnswers()
{
    // Allocated once and never deleted, so the queue is still usable during static destruction at
    // exit.
    static auto* answers = new AnswerQueue<PopUpAnswer, PopUpTracking>;
    return *answers;
}

} // namespace AppKitPlatform

namespace NS {

PopUpButtonCell::PopUpButtonCell(String text, bool pullsDown)
    : fText(AppKit::retained(text != nullptr ? text : CFSTR(""))), fPullsDown(pullsDown)
{}

PopUpButtonCell::~PopUpButtonCell()
{
    CFRelease(fText);
    AppKit::replaceHeld(fMenu, static_cast<Menu*>(nullptr));
    AppKit::replaceHeld(fSelectedItem, static_cast<MenuItem*>(nullptr));
}

void PopUpButtonCell::setMenu(Menu* menu)
{
    AppKit::replaceHeld(fMenu, menu);
    AppKit::replaceHeld(fSelectedItem, static_cast<MenuItem*>(nullptr));
}

bool PopUpButtonCell::trackMouse(Event* event, Rect rect, View* view, bool)
{
    AppKitPlatform::PopUpTracking tracking{event->type(), event->locationInWindow(), rect, view, {}};
    if (fMenu != nullptr) {
        for (const MenuItem* item : fMenu->items()) {
            tracking.fItemTitles.push_back(UTF8String(item->title()));
        }
    }
    const AppKitPlatform::PopUpAnswer answer =
        AppKitPlatform::popUpAnswers().take(std::move(tracking), "NSPopUpButtonCell trackMouse");
    // An empty answer, no menu, or an index outside 0..numberOfItems-1 clears the selection and
    // reports no choice. For example, an answer of 3 with three items fails.
    if (!answer || fMenu == nullptr || *answer < 0 || *answer >= fMenu->numberOfItems()) {
        AppKit::replaceHeld(fSelectedItem, static_cast<MenuItem*>(nullptr));
        return false;
    }
    MenuItem* chosen = fMenu->itemAtIndex(*answer);
    AppKit::replaceHeld(fSelectedItem, chosen);
    // When altering is on, the chosen item gets state 1 and every other item gets 0.
    if (fAltersStateOfSelectedItem) {
        for (MenuItem* item : fMenu->items()) {
            item->setState(item == chosen ? 1 : 0);
        }
    }
    chosen->performAction();
    return true;
}

long PopUpButtonCell::indexOfSelectedItem() const
{
    if (fMenu == nullptr || fSelectedItem == nullptr) {
        return -1;
    }
    // Searches by pointer, so a selected item that is no longer in the menu gives -1.
    for (long index = 0; index < fMenu->numberOfItems(); ++index) {
        if (fMenu->itemAtIndex(index) == fSelectedItem) {
            return index;
        }
    }
    return -1;
}

} // namespace NS
