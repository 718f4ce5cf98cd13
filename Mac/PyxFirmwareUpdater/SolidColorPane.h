#pragma once

// A rectangle of one colour, drawn by the compositor alone: invalidating it draws nothing.

#include "PaneWithBackgroundColor.h"

class SolidColorPane : public PaneWithBackgroundColor<Pellix::Pane>
{
public:
    explicit SolidColorPane(const Pellix::RGBAColor& initial) { setColor(initial); }

    void Inval() override {}
    bool doesDraw() const override { return false; }
};
