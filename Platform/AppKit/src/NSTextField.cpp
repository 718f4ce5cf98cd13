/*
 * Text field view that keeps its string value and, while editing, a field editor added as a
 * subview. becomeFirstResponder installs the editor (the cell's own, or else the window's shared
 * one), fills it with the value and passes first responder on to it. Edited text flows back into
 * the value when stringValue is read or when editing ends through the cell. labelWithString
 * configures a label that has no bezel, is not editable and draws no background.
 */
#include <AppKit/NSTextField.h>
#include <AppKit/NSWindow.h>

#include "Retained.h"

namespace NS {

using AppKit::replaceRetained;

TextField::TextField(Rect frame) : View(frame), fStringValue(CFSTR("")), fCell(TextFieldCell::create()) {}

TextField::~TextField()
{
    replaceRetained(fStringValue, nullptr);
    replaceRetained(fPlaceholderString, nullptr);
    fCell->release();
}

TextField* TextField::labelWithString(String string)
{
    TextField* label = new TextField(Rect{});
    label->setStringValue(string);
    label->setBezeled(false);
    label->setEditable(false);
    label->setSelectable(false);
    label->setDrawsBackground(false);
    return label;
}

String TextField::stringValue() const
{
    // Pulls in the live editor text first, so readers see typing that has not yet been committed.
    takeEditedText();
    return fStringValue;
}

void TextField::setStringValue(String string)
{
    // Null becomes an empty string. An open editor is updated too, so that takeEditedText does not
    // later bring back the old text.
    replaceRetained(fStringValue, string != nullptr ? string : CFSTR(""));
    if (fEditor != nullptr) {
        fEditor->setString(fStringValue);
    }
}

void TextField::takeEditedText() const
{
    if (fEditor != nullptr) {
        // createString returns a created reference, which is released once it has been handed to
        // replaceRetained.
        String edited = fEditor->createString();
        replaceRetained(fStringValue, edited);
        CFRelease(edited);
    }
}

void TextField::setCell(TextFieldCell* cell)
{
    AppKit::replaceHeld(fCell, cell);
}

bool TextField::becomeFirstResponder()
{
    Window* window = this->window();
    // With no window, or an editor already installed, there is nothing to install, but the field
    // still accepts.
    if (window == nullptr || fEditor != nullptr) {
        return true;
    }
    TextView* editor = fCell->fieldEditorForView(this);
    if (editor == nullptr) {
        editor = window->fieldEditor(true, this);
    }
    editor->setString(fStringValue);
    editor->setDelegate(this);
    editor->setFrame(Rect{{0, 0}, frame().size});
    addSubview(editor);
    fEditor = editor;
    // Hands first responder on to the editor; Window::makeFirstResponder keeps that hand-off
    // rather than resetting to this field.
    window->makeFirstResponder(editor);
    return true;
}

void TextField::textDidEndEditing(Notification* notification)
{
    fCell->endEditing(static_cast<TextView*>(notification->object()));
}

void TextField::setPlaceholderString(String string)
{
    replaceRetained(fPlaceholderString, string);
}

} // namespace NS
