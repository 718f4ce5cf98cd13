#pragma once

// The text view that edits a text field for it (the field editor), and what it tells the field.
//
// A key-down inserts the event's characters at the insertion point, or handles Delete, forward
// delete, the arrows, Home and End; Return, Enter and Tab end the editing. The first change of an
// editing session asks textShouldBeginEditing (a NO refuses it) and then tells
// textDidBeginEditing; every change tells textDidChange. Resigning first responder asks
// textShouldEndEditing (a NO keeps the editor first responder) and tells textDidEndEditing.

#include <AppKit/NSColor.h>
#include <AppKit/NSView.h>
#include <Foundation/NSNotification.h>

#include <string>

namespace NS {

class TextDelegate
{
public:
    virtual bool textShouldBeginEditing(Object*) { return true; }
    virtual void textDidBeginEditing(Notification*) {}
    virtual void textDidChange(Notification*) {}
    virtual bool textShouldEndEditing(Object*) { return true; }
    virtual void textDidEndEditing(Notification*) {}

protected:
    ~TextDelegate() = default;
};

class TextView : public View
{
public:
    static TextView* create(Rect frame) { return new TextView(frame); }

    // A new string the caller releases.
    String createString() const;
    void setString(String string);
    // In UTF-16 units from the start.
    long insertionPoint() const { return fInsertionPoint; }

    // Not retained.
    TextDelegate* delegate() const { return fDelegate; }
    void setDelegate(TextDelegate* delegate);

    Color insertionPointColor() const { return fInsertionPointColor; }
    void setInsertionPointColor(Color color) { fInsertionPointColor = color; }

    void keyDown(Event* event) override;
    bool acceptsFirstResponder() override { return true; }
    bool resignFirstResponder() override;

protected:
    explicit TextView(Rect frame) : View(frame) {}

private:
    // Asks, the first time in a session, whether editing may begin; then changes the text.
    void change(const std::u16string& text, long insertionPoint);
    void tell(void (TextDelegate::*message)(Notification*), String name);

    std::u16string fText;
    long fInsertionPoint = 0;
    TextDelegate* fDelegate = nullptr;
    bool fBegan = false;
    Color fInsertionPointColor = Color::blackColor();
};

} // namespace NS
