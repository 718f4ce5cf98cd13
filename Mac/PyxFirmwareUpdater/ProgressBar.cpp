/*
 * Lays out a progress bar as a solid fill under a 2-point bordered frame. The fill's width follows
 * the ratio and is recomputed whenever the ratio or the bar's rectangle changes.
 */
#include "ProgressBar.h"

#include <UI/View.h>

#include <algorithm>

Pellix::Rect ProgressBar::fillRect() const
{
    Pellix::Rect rect = GetLocalRect();
    // With a ratio of 0.25 and a local width of 200, the fill is 50 wide from the left edge.
    rect.width *= fRatio;
    return rect;
}

void ProgressBar::init(const Pellix::Size& size, const Pellix::RGBAColor& fillColor)
{
    SetDimensions(size);
    fFill = std::make_shared<SolidColorPane>(fillColor);
    fFill->SetRect(fillRect());
    fFrame = std::make_shared<Frame>();
    fFrame->initBorders(2.0);
    fFrame->SetDimensions(size);
    addPanes(fFill, fFrame);
}

void ProgressBar::setRatio(double ratio)
{
    ratio = std::clamp(ratio, 0.0, 1.0);
    if (ratio == fRatio) {
        return;
    }
    fRatio = ratio;
    // Before init there is no fill yet; the stored ratio is applied when init builds it.
    if (!fFill) {
        return;
    }
    fFill->SetRect(fillRect());
    // The fill is drawn by the compositor and its Inval does nothing, so the view is asked for a
    // frame instead.
    if (Pellix::View* view = getRootView()) {
        view->requestScreenUpdate();
    }
}

void ProgressBar::SetRect(const Pellix::Rect& rect)
{
    Pane::SetRect(rect);
    if (fFill) {
        fFill->SetRect(fillRect());
    }
    if (fFrame) {
        fFrame->SetRect(GetLocalRect());
    }
}
