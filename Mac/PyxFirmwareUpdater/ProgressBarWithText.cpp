/*
 * Builds a vertical stack of a green progress bar, a 10-point spacer and a centred, initially
 * empty label.
 */
#include "ProgressBarWithText.h"

#include "UpdaterColors.h"

namespace {

// The bar fills in green.
constexpr Pellix::RGBAColor kFillColor{0.0, 1.0, 0.0, 1.0};
constexpr double kGap = 10.0;

} // namespace

void ProgressBarWithText::init(const Pellix::Size& size)
{
    fBar = std::make_shared<ProgressBar>();
    fBar->init(size, kFillColor);
    fLabel = std::make_shared<CenteredRow<TextPane>>();
    fLabel->init(std::make_shared<TextPane>(UString(), Pellix::kFontRegularLocalizable, 12.0,
                                            Colors::kClearColor, TextColor));
    // The label row takes the bar's size, so its text is centred across the bar's width.
    fLabel->SetDimensions(size);
    addPanes(fBar, makeSpacer(kGap), fLabel);
}
