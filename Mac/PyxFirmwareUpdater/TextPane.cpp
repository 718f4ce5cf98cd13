/*
 * Draws, measures and edits a single line of text. DoDraw fills the background unless it is the
 * default colour, then draws the text, elided in the middle when asked. Measuring goes through a
 * scratch context that the pane owns and drops whenever its root view changes. A press and release
 * that moves no more than 2 points and lands on the text opens a native edit field. Losing focus
 * hands the field's text to the delegate and removes the field at a later periodic pass.
 */
#include "TextPane.h"

#include "MiddleElision.h"

#include <UI/DrawingContext.h>
#include <UI/OneShotLambda.h>
#include <UI/PeriodicEventList.h>
#include <UI/View.h>

#include <algorithm>
#include <cmath>

using Pellix::Point;
using Pellix::Rect;

namespace {

// Measurements are taken in black: only the font and the size matter.
constexpr Pellix::RGBAColor kMeasuringColor{0.0, 0.0, 0.0, 1.0};
// How far the mouse may move between press and release for a click that edits.
constexpr double kMostClickTravel = 2.0;
// While typing, the field reaches this far beyond the text on either side.
constexpr double kEditMargin = 5.0;

bool sameColor(const Pellix::RGBAColor& a, const Pellix::RGBAColor& b)
{
    // Components are compared exactly, with no tolerance.
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

} // namespace

TextPane::TextPane(const UString& text, Pellix::FontID font, double size,
                   const Pellix::RGBAColor& backgroundColor, const Pellix::RGBAColor& textColor)
    : fText(text), fFont(font), fFontSize(size), fBackgroundColor(backgroundColor), fTextColor(textColor)
{
    // The render is cached, so each setter below must call invalCachedRender for a change to show.
    setRenderIsCachable(true);
}

TextPane::~TextPane() = default;

void TextPane::DoDraw(Pellix::DrawingContext& context, const Pellix::Region&)
{
    // AlignOutset pushes the edges out to whole device pixels, so the fill also covers partly
    // covered pixels.
    const Rect rect = context.deviceAlignedLocalRect(GetLocalRect(), Rect::AlignOutset);
    if (!sameColor(fBackgroundColor, {})) {
        context.FillRect(rect, fBackgroundColor);
    }
    // The font size is truncated to a whole number: 12.5 is drawn at 12.
    context.SetupFont(fFont, unsigned(fFontSize), fTextColor);
    const auto measure = [&context](const UString& text) { return context.StringWidth(text); };
    // Elision is measured with the drawing context and font, against the aligned width the text is
    // drawn in.
    context.DrawString(fElidesMiddle ? elideInTheMiddle(fText, rect.width, measure) : fText, rect,
                       fAlignment);
}

void TextPane::setText(const UString& text)
{
    // An unchanged text neither invalidates the cache nor notifies listeners.
    if (text == fText) {
        return;
    }
    fText = text;
    invalCachedRender();
    maybeBroadcast(*this, static_cast<vork::Provider<TextPaneListener>&>(*this),
                   &TextPaneListener::textChanged);
}

void TextPane::setTextColor(const Pellix::RGBAColor& color)
{
    if (sameColor(color, fTextColor)) {
        return;
    }
    fTextColor = color;
    invalCachedRender();
    Inval();
}

void TextPane::setBackgroundColor(const Pellix::RGBAColor& color)
{
    if (sameColor(color, fBackgroundColor)) {
        return;
    }
    fBackgroundColor = color;
    invalCachedRender();
    Inval();
}

void TextPane::setRootView(Pellix::View* view)
{
    if (view != getRootView()) {
        // A context made for one view is not reused for another; demandScratchDC makes a new one
        // for the new view on first use.
        fScratchDC.reset();
    }
    Pane::setRootView(view);
}

Pellix::ScratchDrawingContext* TextPane::demandScratchDC()
{
    if (getRootView() != nullptr && !fScratchDC) {
        // The 1×1 size is enough because the context is only used for measuring.
        fScratchDC = std::make_unique<Pellix::ScratchDrawingContext>(getRootView(), Pellix::Size{1.0, 1.0});
    }
    return getRootView() != nullptr ? fScratchDC.get() : nullptr;
}

Pellix::Size TextPane::getStringRenderSize(const UString& text)
{
    Pellix::ScratchDrawingContext* context = demandScratchDC();
    if (context == nullptr) {
        return {};
    }
    context->SetupFont(fFont, unsigned(fFontSize), kMeasuringColor);
    Pellix::Size size;
    context->StringWidthAndHeight(text, size.width, size.height);
    return size;
}

void TextPane::sizeToFit()
{
    sizeToFitString(fText);
}

void TextPane::sizeToFitString(const UString& text)
{
    const Pellix::Size size = getStringRenderSize(text);
    // The context already exists from the measurement above; this only detects a pane with no root
    // view, which keeps its size.
    Pellix::ScratchDrawingContext* context = demandScratchDC();
    if (context == nullptr) {
        return;
    }
    const Rect aligned =
        context->deviceAlignedLocalRect({{0, 0}, size.width, size.height}, Rect::AlignNearest);
    SetDimensions(aligned.width, aligned.height);
}

UString TextPane::getMetricsReferenceText() const
{
    return UString("gM\u2090\u2070", UString::kUTF8);
}

std::shared_ptr<TextPane::Tracking> TextPane::newTrackingData() const
{
    return std::make_shared<Tracking>();
}

bool TextPane::DoClick(const Point& p, unsigned int, bool)
{
    // newTrackingData is virtual, so a subclass can record more about the press.
    fTracking = newTrackingData();
    fTracking->start = p;
    fTracking->current = p;
    fTracking->moved = false;
    return false;
}

bool TextPane::DoTrack(const Point& p, unsigned int)
{
    if (!fTracking) {
        return false;
    }
    fTracking->current = p;
    // Travel past 2 points marks the press as a drag, which never opens the field: a move from
    // (0,0) to (2,1) is 2.24.
    if (std::hypot(p.x - fTracking->start.x, p.y - fTracking->start.y) > kMostClickTravel) {
        fTracking->moved = true;
    }
    return true;
}

Rect TextPane::textRect(double width, double height) const
{
    const Rect local = GetLocalRect();
    // The line is centred vertically: a local height of 20 and a line of 14 put its top 3 below
    // the local origin.
    const double middle = local.origin.y + local.height / 2 - height / 2;
    switch (fAlignment) {
    case Pellix::kTextAlignRight:
        return {{local.origin.x + local.width - width, middle}, width, height};
    case Pellix::kTextAlignCenter:
        return {{local.origin.x + local.width / 2 - width / 2, middle}, width, height};
    case Pellix::kTextAlignLeft:
        return {{0, middle}, width, height};
    default:
        return {{0, 0}, width, height};
    }
}

bool TextPane::DoMouseUp(const Point& p, unsigned int)
{
    // The exchange ends tracking on every release, including the early returns below.
    const std::shared_ptr<Tracking> tracking = std::exchange(fTracking, nullptr);
    if (!tracking || tracking->moved || !fEditable || fEditField) {
        return false;
    }
    // Without a root view the release is reported as handled, but no field opens.
    if (getRootView() == nullptr) {
        return true;
    }
    Pellix::ScratchDrawingContext* context = demandScratchDC();
    if (context == nullptr) {
        return false;
    }
    const std::shared_ptr<TextPaneDelegate> delegate = fDelegate.lock();
    const UString editText = delegate ? delegate->textForEditing(fText) : fText;
    context->SetupFont(fFont, unsigned(fFontSize), kMeasuringColor);
    // The hit area and the field take the wider of the shown text and the edit text, so both fit.
    const double width = std::max(context->StringWidth(fText), context->StringWidth(editText));
    const Rect rect = textRect(width, context->StringHeight(UString("A", UString::kUTF8)));
    // A click beside the text, inside the pane, opens nothing.
    if (!rect.Contains(p)) {
        return false;
    }
    fEditField = Pellix::OSTextEdit::Create(this, false);
    fEditField->SetText(editText);
    getRootView()->addView(fEditField.get());
    fEditField->SetFont(fFont, unsigned(fFontSize));
    fEditField->SetAlignment(fAlignment);
    // The field is a view of the root view, so the rectangle is converted from pane coordinates.
    fEditField->SetRect(rectToRootView(rect));
    fEditField->Activate();
    return true;
}

bool TextPane::FilterTextEditDoTextInput(Pellix::OSTextEdit*, UString, unsigned int, unsigned char)
{
    return true;
}

void TextPane::TextEditTextDidChange(Pellix::OSTextEdit* edit)
{
    Pellix::ScratchDrawingContext* context = demandScratchDC();
    if (context == nullptr || fEditField == nullptr) {
        return;
    }
    context->SetupFont(fFont, unsigned(fFontSize), kMeasuringColor);
    // The field never becomes narrower than the shown text, even while the typed text is shorter.
    const double width = std::max(context->StringWidth(edit->GetText()), context->StringWidth(fText));
    const Rect rect = textRect(width, context->StringHeight(UString("A", UString::kUTF8)));
    fEditField->SetRect(rectToRootView(
        {{rect.origin.x - kEditMargin, rect.origin.y}, rect.width + 2 * kEditMargin, rect.height}));
}

void TextPane::ActiveStateChanged(Pellix::OSTextEdit*, bool active)
{
    if (active || fEditField == nullptr) {
        return;
    }
    if (const std::shared_ptr<TextPaneDelegate> delegate = fDelegate.lock()) {
        // The delegate is given the text before the field is removed.
        delegate->textEdited(fEditField->GetText());
    }
    // The field goes at the next pass of the periodic events, never inside its own callback, and
    // only while the pane is still there.
    std::weak_ptr<Pane> self = weak_from_this();
    Pellix::PeriodicEventList::Get().addEvent(std::make_shared<Pellix::OneShotLambda>(
        [self] {
            if (const std::shared_ptr<Pane> pane = self.lock()) {
                // The cast holds because the weak pointer was taken from this pane.
                static_cast<TextPane&>(*pane).closeEditField();
            }
        },
        0));
}

void TextPane::closeEditField()
{
    if (fEditField) {
        fEditField->RemoveFromSuperview();
        fEditField.reset();
    }
}
