#pragma once

// A label at the left edge of a row and its value at the right edge, the free width between them. A
// value too long for the room the label leaves takes that room and shows its start and its end.

#include "ConstDirGridPane.h"
#include "SubpaneResizers.h"
#include "TextPane.h"

#include <UI/PaneDerivedFrom.h>
#include <UString/UString.h>

#include <memory>

class InfoRow
    : public Pellix::PaneDerivedFrom<InfoRow,
                                     SelectiveSubpaneResizer<ConstDirGridPane<GridPane::Horizontal>, 1>>
{
public:
    InfoRow();
    ~InfoRow() override;

    void init(const UString& label, const UString& value);
    void setRootView(Pellix::View* view) override;
    // A new width gives the value the room it leaves.
    void SetRect(const Pellix::Rect& rect) override;

    // Sets the value and sizes it to its text, or to the room beside the label, then lays the row
    // out again.
    void setValue(const UString& value);

    const std::shared_ptr<TextPane>& labelPane() const { return fLabelPane; }
    const std::shared_ptr<TextPane>& valuePane() const { return fValuePane; }

private:
    // The value's text width, or the room a row `rowWidth` wide leaves beside the label when less.
    void fitValue(double rowWidth);

    std::shared_ptr<TextPane> fLabelPane;
    std::shared_ptr<TextPane> fValuePane;
};

// A text pane of the updater's grids: font 3 at 12 points, clear background, the text colour.
std::shared_ptr<TextPane> makeUpdaterTextPane(const UString& text);
