#pragma once

// The cell of a pop-up button, which the library also uses to show a menu under the pointer.
// Tracking shows the menu and waits for the user: a chosen item runs its action on its target
// before tracking returns and becomes the selected item; a dismissal leaves no item selected.

#include <AppKit/NSEvent.h>
#include <AppKit/NSMenu.h>
#include <AppKit/NSView.h>

namespace NS {

class PopUpButtonCell : public Object
{
public:
    static PopUpButtonCell* initTextCell(String text, bool pullsDown)
    {
        return new PopUpButtonCell(text, pullsDown);
    }

    bool pullsDown() const { return fPullsDown; }
    bool altersStateOfSelectedItem() const { return fAltersStateOfSelectedItem; }
    void setAltersStateOfSelectedItem(bool alters) { fAltersStateOfSelectedItem = alters; }
    // Retained.
    Menu* menu() const { return fMenu; }
    void setMenu(Menu* menu);

    // The rectangle is in the view's coordinates. Answers whether the mouse went up inside it.
    bool trackMouse(Event* event, Rect rect, View* view, bool untilMouseUp);
    // NULL when none is selected.
    MenuItem* selectedItem() const { return fSelectedItem; }
    // -1 when none is selected.
    long indexOfSelectedItem() const;

private:
    PopUpButtonCell(String text, bool pullsDown);
    ~PopUpButtonCell() override;

    String fText;
    bool fPullsDown;
    bool fAltersStateOfSelectedItem = true;
    Menu* fMenu = nullptr;
    MenuItem* fSelectedItem = nullptr;
};

} // namespace NS
