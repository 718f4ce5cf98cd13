/*
 * Builds a row with a label and a value, and keeps the value within the width the label leaves.
 * SetRect and setValue both refit the value, narrowing it and turning on middle elision when its
 * text is wider than that room. Text sizes are measured once a root view is set.
 */
#include "InfoRow.h"

#include "UpdaterColors.h"

#include <UI/View.h>

#include <algorithm>

namespace {

// The least space between the label and a value that had to be narrowed.
constexpr double kLeastGap = 10.0;

} // namespace

std::shared_ptr<TextPane> makeUpdaterTextPane(const UString& text)
{
    return std::make_shared<TextPane>(text, Pellix::FontID(3), 12.0, Colors::kClearColor, TextColor);
}

InfoRow::InfoRow() : PaneDerivedFrom(GridPane::SizeToFitHeight) {}

InfoRow::~InfoRow() = default;

void InfoRow::init(const UString& label, const UString& value)
{
    fLabelPane = makeUpdaterTextPane(label);
    fValuePane = makeUpdaterTextPane(value);
    setIgnorePanes(fLabelPane, fValuePane);
    // A 1-wide spacer sits between the label and the value.
    addPanes(fLabelPane, makeSpacer(1), fValuePane);
}

void InfoRow::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    // Sizing waits for a real root view and for init to have made both panes.
    if (view != nullptr && fLabelPane && fValuePane) {
        ++resizeSuspendCount;
        fLabelPane->sizeToFit();
        fValuePane->sizeToFit();
        // Label and value at their text widths first, then the row fitted in both dimensions to
        // them.
        sizeToFit(GridPane::SizeToFitWidth | GridPane::SizeToFitHeight);
        --resizeSuspendCount;
    }
    doResize();
}

void InfoRow::SetRect(const Pellix::Rect& rect)
{
    // Refits only when the width changes, using the new width before the base call stores the
    // rect.
    if (fValuePane && rect.width != GetRect().width) {
        fitValue(rect.width);
    }
    PaneDerivedFrom::SetRect(rect);
}

void InfoRow::setValue(const UString& value)
{
    fValuePane->setText(value);
    fitValue(GetRect().width);
    doResize();
}

void InfoRow::fitValue(double rowWidth)
{
    fValuePane->sizeToFit();
    const Pellix::Size fitted = fValuePane->GetDimensions();
    // E.g. row 300, label 100: room 190; a 250-wide value is cut to 190 and elided, and a 150-wide
    // one keeps its width.
    const double room = std::max(0.0, rowWidth - fLabelPane->GetRect().width - kLeastGap);
    // A value sized to its text draws it whole, even where rounding left the pane a little narrower.
    fValuePane->setElidesMiddle(fitted.width > room);
    if (fitted.width > room) {
        // Only the width is cut; the height stays the text's own.
        fValuePane->SetDimensions(room, fitted.height);
    }
}
