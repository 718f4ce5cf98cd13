#pragma once

// A pane that keeps a two-colour gradient for its gradient layer.

#include <UI/Metal/PaneLayers.h>
#include <UI/PaneDerivedFrom.h>

class GradientPane : public Pellix::PaneDerivedFrom<GradientPane, Pellix::Pane>
{
public:
    // Stored, and shown by the gradient layer where the pane has one.
    void setGradient(const Pellix::Pane::GradientLayer::Gradient& gradient);
    const Pellix::Pane::GradientLayer::Gradient& gradient() const { return fGradient; }

private:
    Pellix::Pane::GradientLayer::Gradient fGradient;
};
