#pragma once

// One line of text in one font, size and colour over an optional background, able to size itself to
// its text. An editable text pane opens a native edit field over its text on a plain click; the
// field grows as the user types and goes when it loses focus, its text handed to the delegate.

#include <UI/Geometry.h>
#include <UI/OSTextEdit.h>
#include <UI/Pane.h>
#include <UI/ScratchDrawingContext.h>
#include <UI/TextLayout.h>

#include <Observer.h>
#include <StrongOrWeak.h>
#include <UString/UString.h>

#include <memory>

class TextPane;

class TextPaneListener : public vork::Dependent<TextPaneListener>
{
public:
    virtual void textChanged(std::shared_ptr<TextPane>) {}
};

class TextPaneDelegate
{
public:
    virtual ~TextPaneDelegate() = default;
    // The edit field's text when editing ends.
    virtual void textEdited(const UString& text) = 0;
    // The text the edit field starts with, for the shown text.
    virtual UString textForEditing(const UString& text) = 0;
};

class TextPane : public Pellix::Pane,
                 public Pellix::OSTextEditViewClient,
                 public vork::Provider<TextPaneListener>
{
public:
    struct Tracking
    {
        virtual ~Tracking() = default;
        Pellix::Point start;
        Pellix::Point current;
        bool moved = false;
    };

    TextPane(const UString& text, Pellix::FontID font, double size, const Pellix::RGBAColor& backgroundColor,
             const Pellix::RGBAColor& textColor);
    ~TextPane() override;

    // Listeners of the pane and of its text alike.
    using Pellix::Pane::AddDependentImpl;
    using Pellix::Pane::RemoveDependentImpl;
    using vork::Provider<TextPaneListener>::AddDependentImpl;
    using vork::Provider<TextPaneListener>::RemoveDependentImpl;

    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region& region) override;
    bool doesDraw() const override { return true; }
    bool DoClick(const Pellix::Point& p, unsigned int modifiers, bool doubleClick) override;
    bool DoTrack(const Pellix::Point& p, unsigned int modifiers) override;
    bool DoMouseUp(const Pellix::Point& p, unsigned int modifiers) override;
    void setRootView(Pellix::View* view) override;
    virtual std::shared_ptr<Tracking> newTrackingData() const;
    bool FilterTextEditDoTextInput(Pellix::OSTextEdit* edit, UString text, unsigned int modifiers,
                                   unsigned char key) override;
    void TextEditTextDidChange(Pellix::OSTextEdit* edit) override;
    void ActiveStateChanged(Pellix::OSTextEdit* edit, bool active) override;

    // A new text tells the listeners; the pane keeps its size.
    void setText(const UString& text);
    const UString& getText() const { return fText; }
    void setTextColor(const Pellix::RGBAColor& color);
    void setBackgroundColor(const Pellix::RGBAColor& color);
    const Pellix::RGBAColor& getTextColor() const { return fTextColor; }
    const Pellix::RGBAColor& getBackgroundColor() const { return fBackgroundColor; }
    void setAlignment(Pellix::TextAlignment alignment) { fAlignment = alignment; }
    // A text wider than the pane is drawn with an ellipsis in place of its middle.
    void setElidesMiddle(bool elides) { fElidesMiddle = elides; }
    void setEditable(bool editable) { fEditable = editable; }
    void setDelegate(strong_or_weak<TextPaneDelegate> delegate) { fDelegate = std::move(delegate); }
    // The edit field while the pane is edited, else null.
    Pellix::OSTextEdit* editField() const { return fEditField.get(); }

    // Sizes the pane to its text, or to `text`, aligned to device pixels; nothing without a root view.
    void sizeToFit();
    void sizeToFitString(const UString& text);
    // {0, 0} without a root view.
    Pellix::Size getStringRenderSize(const UString& text);
    // A descender, a capital, a subscript and a superscript letter: the height of a full line.
    UString getMetricsReferenceText() const;
    // The measuring context of the root view, made on first use; null without a root view.
    Pellix::ScratchDrawingContext* demandScratchDC();

private:
    // Takes the edit field out of the view and destroys it.
    void closeEditField();
    // Where the text is drawn, `width` wide and one line high, by the alignment.
    Pellix::Rect textRect(double width, double height) const;

    UString fText;
    bool fEditable = false;
    std::shared_ptr<Tracking> fTracking;
    Pellix::FontID fFont;
    double fFontSize;
    Pellix::RGBAColor fBackgroundColor;
    Pellix::RGBAColor fTextColor;
    Pellix::TextAlignment fAlignment = Pellix::kTextAlignCenter;
    bool fElidesMiddle = false;
    std::unique_ptr<Pellix::ScratchDrawingContext> fScratchDC;
    std::unique_ptr<Pellix::OSTextEdit> fEditField;
    strong_or_weak<TextPaneDelegate> fDelegate;
};
