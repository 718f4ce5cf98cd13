#pragma once

// The text edit on a native field: the field fills the view's host view, draws no background of its
// own (the view fills its rectangle with the background colour) and edits through its own field
// editor, which carries the client's filter. Operations the native field does not offer here log
// their name followed by "not implemented" and answer a neutral value.

#include "NSTF.h"
#include "OSTextEdit.h"

#include <ScopedObjc.h>

namespace Pellix {

class OSTextEditImpl : public OSTextEdit
{
public:
    OSTextEditImpl(OSTextEditViewClient* client, bool handlesEditCommands);
    // The field leaves the host view.
    ~OSTextEditImpl() override;

    // The field is editable and selectable exactly while the view is enabled.
    void Enable(bool enable) override;
    // The field fills the view.
    void SetRect(const Rect& rect) override;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;
    bool DoTextInput(const UString& text, unsigned int modifiers, unsigned char key) override;
    void DoClick(const Point& p, unsigned int modifiers, bool doubleClick) override;
    void DoTrack(const Point& p, unsigned int modifiers) override;
    void DoKeyFocusStateChanged(bool focused) override;

    void SetText(const UString& text) override;
    UString GetText() const override;
    void InsertText(const UString& text) override;
    void Activate() override;
    void Deactivate() override;
    void Cut() override;
    void Copy() override;
    void Paste() override;
    void Delete() override;
    // Centred for kTextAlignCenter, right-aligned for kTextAlignRight, else left-aligned.
    void SetAlignment(TextAlignment alignment) override;
    // The font table's entry for the id; the field keeps its font when no font has that name.
    void SetFont(FontID font, unsigned int size) override;
    void SetBackgroundColor(const RGBAColor& color) override;
    void SetDefaultForegroundColor(const RGBAColor& color) override;
    bool HasSelection() const override;
    void SelectAll() override;
    void SetSelection(unsigned int start, unsigned int end) override;
    void GetSelection(unsigned int& start, unsigned int& end) const override;
    double Width() const override;
    double Height() const override;
    double LineHeight() const override;

    using View::SetDimensions;
    virtual void SetDimensions(float width, float height);

    NSTF* textField() const { return fTextField.get(); }

private:
    Cocoa::scoped_objc<NSTF> fTextField;
    RGBAColor fBackgroundColor{1, 1, 1, 1};
};

} // namespace Pellix
