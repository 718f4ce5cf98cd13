/*
 * Drives a captioned button. init stacks the filled label under a bordered highlight that starts
 * transparent. Pointer reports fade the highlight in or out, and a press shows the click colour on
 * the label while the pointer stays inside, with the normal fill restored on release. Disabling
 * the button or taking it out of its view resets the pointer state and hides the highlight at
 * once.
 */
#include "TextButton.h"

#include <DoOnExit.h>

namespace {

// How long the highlight takes to fade in or out.
constexpr unsigned long long kFadeMs = 250;
constexpr double kHighlightWidth = 2.0;

} // namespace

void TextButton::init(const UString& caption, const Pellix::Size& size)
{
    fLabel = std::make_shared<TextPane>(caption, Pellix::kFontRegularLocalizable, 12.0, Colors::kClearColor,
                                        IsEnabled() ? TextColor : DimmedTextColor);
    fLabel->setBackgroundColor(ButtonFillColor);
    addPane(fLabel);
    fHighlight = std::make_shared<Highlight>();
    fHighlight->initBorders(kHighlightWidth);
    addPane(fHighlight);
    // The button is sized after both children are added, so the resizer with dims 3 can hand each
    // of them the button's width and height.
    SetDimensions(size);
    fHighlight->SetAlpha(0);
}

void TextButton::forgetPointer()
{
    // The value 1 is the state with the highlight out. Resetting to it lets the next report of 0,
    // the pointer over the button, fade the highlight in rather than be dropped as a repeat.
    fLastMousePosition = 1;
    if (fHighlight) {
        fHighlight->cancelFloatTransition();
        fHighlight->SetAlpha(0);
    }
}

void TextButton::Enable(bool enable)
{
    const bool wasEnabled = IsEnabled();
    Pane::Enable(enable);
    // Repeated calls with the same state leave the colours and the pointer state untouched.
    if (enable == wasEnabled) {
        return;
    }
    if (fLabel) {
        fLabel->setTextColor(enable ? TextColor : DimmedTextColor);
    }
    if (fHighlight) {
        fHighlight->ShowHide(enable);
    }
    // A button that becomes enabled under a still pointer shows no highlight until a new report of
    // 0 arrives.
    forgetPointer();
}

void TextButton::setRootView(Pellix::View* view)
{
    if (view == nullptr) {
        // The pointer state is cleared before the base detaches, so a button added to a view again
        // shows no stale highlight.
        forgetPointer();
    }
    AutoSubpaneResizer::setRootView(view);
}

bool TextButton::SupportsFeature(Pellix::ViewFeature feature)
{
    return feature == Pellix::kViewFeatureClick || feature == Pellix::kViewFeatureMouseTracking ||
           feature == Pellix::kViewFeatureTransparency;
}

void TextButton::DoMousePosition(MousePosInfo info, const Pellix::Point&, unsigned int)
{
    // Disabled buttons ignore the pointer, and repeated reports of the same position restart no
    // fade.
    if (!IsEnabled() || info == fLastMousePosition) {
        return;
    }
    fLastMousePosition = info;
    if (info == 0) {
        fHighlight->fadeIn(kFadeMs);
    } else {
        fHighlight->fadeOut(kFadeMs);
    }
}

bool TextButton::DoClick(const Pellix::Point&, unsigned int, bool)
{
    if (IsEnabled()) {
        fLabel->setBackgroundColor(ButtonClickColor);
    }
    return IsEnabled();
}

bool TextButton::DoTrack(const Pellix::Point& p, unsigned int)
{
    if (IsEnabled()) {
        // Dragging out of the button brings back the normal fill; dragging back in shows the click
        // colour again.
        fLabel->setBackgroundColor(GetLocalRect().Contains(p) ? ButtonClickColor : ButtonFillColor);
    }
    return IsEnabled();
}

bool TextButton::DoMouseUp(const Pellix::Point& p, unsigned int modifiers)
{
    // DoOnExit restores the fill after the base handler returns, on every path out of it.
    const DoOnExit restoreFill([this] { fLabel->setBackgroundColor(ButtonFillColor); });
    return Button::DoMouseUp(p, modifiers);
}
