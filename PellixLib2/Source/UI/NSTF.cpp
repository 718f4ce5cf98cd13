/*
 * Builds a text field around its own cell, whose field editor is the one that edits it. Relays
 * editing events from that editor to the edit's client.
 */
#include "NSTF.h"

#include "OSTextEdit.h"

#include <AutoCFRef.h>

namespace Pellix {

NSTF::NSTF() : NS::TextField(NS::Rect{}), fTextCell(NSTFC::create(this))
{
    // Installing the cell is what makes the cell's own editor, not the window's editor, edit this
    // field.
    setCell(fTextCell.get());
    setEnabled(true);
    setEditable(true);
    setSelectable(true);
}

void NSTF::setForeColor(NS::Color color)
{
    fForeColor = color;
    setTextColor(fForeColor);
    // The field editor draws its own caret, so the caret colour has to be set on the editor as
    // well.
    fieldEditor()->setInsertionPointColor(fForeColor);
}

bool NSTF::becomeFirstResponder()
{
    // Read before the base call so that only the step from not editing to editing is reported, not
    // a repeat call on a field already editing.
    const bool wasEditing = currentEditor() != nullptr;
    const bool accepted = NS::TextField::becomeFirstResponder();
    OSTextEditViewClient* client = fieldEditor()->client();
    if (accepted && !wasEditing && currentEditor() != nullptr && client != nullptr) {
        client->ActiveStateChanged(fieldEditor()->textEdit(), true);
    }
    return accepted;
}

void NSTF::textDidChange(NS::Notification*)
{
    if (OSTextEditViewClient* client = fieldEditor()->client()) {
        client->TextEditTextDidChange(fieldEditor()->textEdit());
    }
}

void NSTF::textDidEndEditing(NS::Notification* notification)
{
    if (OSTextEditViewClient* client = fieldEditor()->client()) {
        client->ActiveStateChanged(fieldEditor()->textEdit(), false);
    }
    // The client hears first; the text is retained across the base call and set back after it.
    const auto_cfref<NS::String> text(stringValue(), auto_cfref<NS::String>::Retain{});
    NS::TextField::textDidEndEditing(notification);
    setStringValue(text.get());
}

} // namespace Pellix
