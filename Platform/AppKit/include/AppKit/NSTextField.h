#pragma once

// A text field: its text or, while it has none, its placeholder, in a font and a colour.
//
// Becoming first responder begins editing: the cell's field editor (or the window's shared one)
// takes the text, is placed in the field and becomes the window's first responder; the field is its
// delegate. While it edits, the field's string value is the editor's text. The default
// textDidEndEditing ends the editing through the cell.

#include <AppKit/NSColor.h>
#include <AppKit/NSFont.h>
#include <AppKit/NSTextFieldCell.h>
#include <AppKit/NSTextView.h>
#include <AppKit/NSView.h>
#include <Foundation/NSTypes.h>

namespace NS {

enum class LineBreakStrategy : unsigned long
{
    None = 0,
    PushOut = 1,
};

enum TextAlignment : unsigned long
{
    TextAlignmentLeft = 0,
    TextAlignmentRight = 1,
    TextAlignmentCenter = 2,
};

class TextField : public View, public TextDelegate
{
public:
    static TextField* create(Rect frame) { return new TextField(frame); }
    // A label: not bezeled, not editable, not selectable, no background.
    static TextField* labelWithString(String string);

    String stringValue() const;
    void setStringValue(String string);
    String placeholderString() const { return fPlaceholderString; }
    void setPlaceholderString(String string);

    Font font() const { return fFont; }
    void setFont(Font font) { fFont = std::move(font); }
    Color textColor() const { return fTextColor; }
    void setTextColor(Color color) { fTextColor = color; }
    Color backgroundColor() const { return fBackgroundColor; }
    void setBackgroundColor(Color color) { fBackgroundColor = color; }

    bool isBezeled() const { return fBezeled; }
    void setBezeled(bool bezeled) { fBezeled = bezeled; }
    bool isEditable() const { return fEditable; }
    void setEditable(bool editable) { fEditable = editable; }
    bool isSelectable() const { return fSelectable; }
    void setSelectable(bool selectable) { fSelectable = selectable; }
    bool drawsBackground() const { return fDrawsBackground; }
    void setDrawsBackground(bool draws) { fDrawsBackground = draws; }
    LineBreakStrategy lineBreakStrategy() const { return fLineBreakStrategy; }
    void setLineBreakStrategy(LineBreakStrategy strategy) { fLineBreakStrategy = strategy; }
    bool isEnabled() const { return fEnabled; }
    void setEnabled(bool enabled) { fEnabled = enabled; }
    TextAlignment alignment() const { return fAlignment; }
    void setAlignment(TextAlignment alignment) { fAlignment = alignment; }

    // Retained.
    TextFieldCell* cell() const { return fCell; }
    void setCell(TextFieldCell* cell);
    // The editor while the field is being edited, else NULL.
    TextView* currentEditor() const { return fEditor; }

    // Its background where it draws one, then its text on one line, vertically centred.
    void drawRect(Rect dirtyRect) override;

    bool acceptsFirstResponder() override { return fEnabled && (fEditable || fSelectable); }
    bool becomeFirstResponder() override;
    void textDidEndEditing(Notification* notification) override;

protected:
    explicit TextField(Rect frame);
    ~TextField() override;

private:
    friend class TextFieldCell;

    void takeEditedText() const;

    mutable String fStringValue;
    String fPlaceholderString = nullptr;
    Font fFont = Font::systemFontOfSize(Font::systemFontSize());
    Color fTextColor = Color::blackColor();
    Color fBackgroundColor = Color::whiteColor();
    bool fBezeled = true;
    bool fEditable = true;
    bool fSelectable = true;
    bool fDrawsBackground = true;
    LineBreakStrategy fLineBreakStrategy = LineBreakStrategy::None;
    bool fEnabled = true;
    TextAlignment fAlignment = TextAlignmentLeft;
    TextFieldCell* fCell;
    TextView* fEditor = nullptr;
};

} // namespace NS
