#pragma once

// A progress bar with a centred line of text 10 points below it.

#include "Centerer.h"
#include "ConstDirGridPane.h"
#include "ProgressBar.h"
#include "TextPane.h"

#include <memory>

class ProgressBarWithText : public ConstDirGridPane<GridPane::Vertical>
{
public:
    ProgressBarWithText() : ConstDirGridPane(GridPane::SizeToFitWidth | GridPane::SizeToFitHeight) {}

    void init(const Pellix::Size& size);

    const std::shared_ptr<ProgressBar>& bar() const { return fBar; }
    const std::shared_ptr<CenteredRow<TextPane>>& label() const { return fLabel; }

private:
    std::shared_ptr<ProgressBar> fBar;
    std::shared_ptr<CenteredRow<TextPane>> fLabel;
};
