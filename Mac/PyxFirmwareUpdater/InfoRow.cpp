#include "InfoRow.h"

#include "UpdaterColors.h"

#include <UI/View.h>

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
    addPanes(fLabelPane, makeSpacer(1), fValuePane);
}

void InfoRow::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    if (view != nullptr && fLabelPane && fValuePane) {
        ++resizeSuspendCount;
        fLabelPane->sizeToFit();
        fValuePane->sizeToFit();
        sizeToFit(GridPane::SizeToFitWidth | GridPane::SizeToFitHeight);
        --resizeSuspendCount;
    }
    doResize();
}

void InfoRow::setValue(const UString& value)
{
    fValuePane->setText(value);
    fValuePane->sizeToFit();
    doResize();
}
