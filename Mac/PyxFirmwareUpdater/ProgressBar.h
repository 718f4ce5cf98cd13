#pragma once

// The update's progress: a coloured fill as wide as the ratio of the bar, under a grey frame.

#include "BorderedPane.h"
#include "SolidColorPane.h"
#include "UpdaterColors.h"

#include <UI/Pane.h>

#include <memory>

class ProgressBar : public Pellix::Pane
{
public:
    using Frame = BorderedPane<Pellix::Pane, TextColor, kAllBorders>;

    bool doesDraw() const override { return false; }
    void SetRect(const Pellix::Rect& rect) override;

    void init(const Pellix::Size& size, const Pellix::RGBAColor& fillColor);
    // Clamped to 0..1; a new ratio resizes the fill and asks the view for a frame.
    void setRatio(double ratio);
    double ratio() const { return fRatio; }
    const std::shared_ptr<SolidColorPane>& fill() const { return fFill; }
    const std::shared_ptr<Frame>& frame() const { return fFrame; }

private:
    // The local rectangle with its width times the ratio.
    Pellix::Rect fillRect() const;

    double fRatio = 0.0;
    std::shared_ptr<SolidColorPane> fFill;
    std::shared_ptr<Frame> fFrame;
};
