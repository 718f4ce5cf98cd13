#pragma once

// The native field of a text edit. It edits through its own cell's field editor and tells the
// edit's client, when there is one, that editing started or ended and that the text changed.

#include "NSTFC.h"

#include <AppKit/NSColor.h>
#include <AppKit/NSTextField.h>
#include <ScopedObjc.h>

namespace Pellix {

class NSTF : public NS::TextField
{
public:
    // Retained once for the caller: enabled, editable and selectable, with its own cell.
    static NSTF* create() { return new NSTF; }

    NSTFC* textCell() const { return fTextCell.get(); }
    NSTV* fieldEditor() const { return fTextCell->textView(); }

    // The colour of the text and of the field editor's insertion point.
    void setForeColor(NS::Color color);

    // Editing starts here: the client hears of it when the field began editing.
    bool becomeFirstResponder() override;
    void textDidChange(NS::Notification* notification) override;
    // The client hears that editing ended; the field keeps the edited text.
    void textDidEndEditing(NS::Notification* notification) override;

private:
    NSTF();

    NS::Color fForeColor = NS::Color::blackColor();
    Cocoa::scoped_objc<NSTFC> fTextCell;
};

} // namespace Pellix
