/*
 * Keeps the gradient and hands it to the pane's gradient layer when one exists.
 */
#include "GradientPane.h"

void GradientPane::setGradient(const Pellix::Pane::GradientLayer::Gradient& gradient)
{
    fGradient = gradient;
    if (const std::shared_ptr<Pellix::Pane::GradientLayer> layer = getGradientLayer()) {
        layer->setGradient(gradient);
    }
}
