#pragma once

// A pane that runs its action when the mouse is released over it.

#include <UI/Pane.h>

#include <functional>

class Button : public Pellix::Pane
{
public:
    bool doesDraw() const override { return false; }
    bool DoClick(const Pellix::Point& p, unsigned int modifiers, bool doubleClick) override;
    bool DoTrack(const Pellix::Point& p, unsigned int modifiers) override;
    // Runs the action where the release is inside; an empty action throws std::bad_function_call.
    bool DoMouseUp(const Pellix::Point& p, unsigned int modifiers) override;

    std::function<void()> action;
};
