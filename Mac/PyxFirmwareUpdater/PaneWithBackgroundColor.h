#pragma once

// A pane filled with one colour by the GPU compositor: it always has a texture layer and a gradient
// layer, and the gradient layer draws the colour from its start to its end.

#include "UpdaterColors.h"

#include <UI/Metal/PaneLayers.h>
#include <UI/Pane.h>

#include <memory>

template <typename Base>
class PaneWithBackgroundColor : public Base
{
public:
    PaneWithBackgroundColor()
    {
        setColor(Colors::kBlackColor);
        this->fWantsTextureLayer = true;
        this->fWantsGradientLayer = true;
    }

    bool doesDraw() const override { return false; }
    // The pane keeps both of its layers.
    void setWantsTextureLayer(bool) override {}
    void setWantsGradientLayer(bool) override {}

    std::shared_ptr<Pellix::Pane::GradientLayer> createGradientLayer() override
    {
        std::shared_ptr<Pellix::Pane::GradientLayer> layer = Base::createGradientLayer();
        if (layer) {
            layer->setGradient({fColor, fColor, true});
        }
        return layer;
    }

    // The compositor picks a new colour up at its next frame.
    void setColor(const Pellix::RGBAColor& color)
    {
        fColor = color;
        this->setIsOpaque(color.alpha == 1.0);
        if (const std::shared_ptr<Pellix::Pane::GradientLayer> layer = this->getGradientLayer()) {
            layer->setGradient({color, color, true});
        }
    }
    const Pellix::RGBAColor& color() const { return fColor; }

private:
    Pellix::RGBAColor fColor{0.0, 0.0, 0.0, 1.0};
};
