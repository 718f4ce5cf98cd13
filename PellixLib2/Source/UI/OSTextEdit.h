#pragma once

// An editable single-line text field inside the view system: a view whose own host view holds a
// native text field, and a request handler, so that the Edit menu's Cut, Copy, Paste and Select All
// reach it. The application's client filters the keys before the field sees them and hears when
// editing starts and ends and when the text changes; Enter, Return and Escape end the editing.
// Main thread only.

#include "Geometry.h"
#include "TextLayout.h"
#include "View.h"

#include "CommandSystem/RequestHandler.h"
#include "UString/UString.h"

#include <memory>

namespace Pellix {

class OSTextEdit;

// Implemented by the application; the edit does not own it.
class OSTextEditViewClient
{
public:
    // Key is the key code handed to text-input filters (8 Backspace or Delete, 127 forward
    // delete...). False swallows the key: the field never sees it.
    virtual bool FilterTextEditDoTextInput(OSTextEdit* edit, UString text, unsigned int modifiers,
                                           unsigned char key) = 0;
    // True when editing starts, false when it ends.
    virtual void ActiveStateChanged(OSTextEdit*, bool) {}
    virtual void TextEditTextDidChange(OSTextEdit*) {}

protected:
    ~OSTextEditViewClient() = default;
};

class OSTextEdit : public View, public RequestHandler
{
public:
    // The edit sends the client's messages when there is a client. With handlesEditCommands the
    // edit serves Cut (1, 3), Copy (1, 4), Paste (1, 5) and Select All (1, 7).
    static std::unique_ptr<OSTextEdit> Create(OSTextEditViewClient* client, bool handlesEditCommands);

    bool SupportsFeature(ViewFeature feature) override = 0;
    void DoDraw(DrawingContext& context) override = 0;
    bool DoTextInput(const UString& text, unsigned int modifiers, unsigned char key) override = 0;
    void DoClick(const Point& p, unsigned int modifiers, bool doubleClick) override = 0;
    void DoTrack(const Point& p, unsigned int modifiers) override = 0;
    void DoKeyFocusStateChanged(bool focused) override = 0;

    bool CanHandle(const CommandSpecifier& command) override;
    bool HandleCommand(const CommandSpecifier& command) override;

    virtual void SetText(const UString& text) = 0;
    virtual UString GetText() const = 0;
    virtual void InsertText(const UString& text) = 0;
    // Starts and ends editing.
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Cut() = 0;
    virtual void Copy() = 0;
    virtual void Paste() = 0;
    virtual void Delete() = 0;
    virtual void SetAlignment(TextAlignment alignment) = 0;
    virtual void SetFont(FontID font, unsigned int size) = 0;
    // The colour the view fills behind the field.
    virtual void SetBackgroundColor(const RGBAColor& color) = 0;
    // The colour of the text and of the insertion point.
    virtual void SetDefaultForegroundColor(const RGBAColor& color) = 0;
    virtual bool HasSelection() const = 0;
    virtual void SelectAll() = 0;
    virtual void SetSelection(unsigned int start, unsigned int end) = 0;
    virtual void GetSelection(unsigned int& start, unsigned int& end) const = 0;
    virtual double Width() const = 0;
    virtual double Height() const = 0;
    virtual double LineHeight() const = 0;

protected:
    OSTextEdit(OSTextEditViewClient* client, bool handlesEditCommands);

    OSTextEditViewClient* client() const { return fClient; }

private:
    bool servesCommand(const CommandSpecifier& command) const;

    OSTextEditViewClient* fClient;
    bool fHandlesEditCommands;
};

} // namespace Pellix
