#pragma once

// Test seam of pop-up menus and alerts: what the user answers, in order, and what was shown. A
// pop-up tracked or an alert run with no answer queued ends the process, naming it.
// AppKitTesting::resetApplication forgets both.

#include <AppKit/NSAlert.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSView.h>

#include <string>
#include <vector>

namespace AppKitTesting {

// The user chooses the item at the index (from 0) of the next pop-up menu tracked.
void choosePopUpItem(long index);
// The user dismisses the next pop-up menu.
void dismissPopUp();

struct PopUpTracking
{
    NS::EventType fEventType;
    NS::Point fEventLocation;
    NS::Rect fRect;
    const NS::View* fView;
    std::vector<std::string> fItemTitles;
};
std::vector<PopUpTracking> popUpsTracked();

// The user presses the button at the index (from 0) of the next alert.
void pressAlertButton(long index);

struct Alert
{
    std::string fMessageText;
    std::string fInformativeText;
    std::vector<std::string> fButtons;
    NS::AlertStyle fStyle;
};
std::vector<Alert> alertsRun();

} // namespace AppKitTesting
