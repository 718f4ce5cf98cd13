/*
 * A press or drag is taken only while the button is enabled, and the action runs only on a release
 * inside the button's own rectangle.
 */
#include "Button.h"

bool Button::DoClick(const Pellix::Point&, unsigned int, bool)
{
    return IsEnabled();
}

bool Button::DoTrack(const Pellix::Point&, unsigned int)
{
    return IsEnabled();
}

bool Button::DoMouseUp(const Pellix::Point& p, unsigned int)
{
    if (!IsEnabled()) {
        return false;
    }
    // A release outside the rectangle is still consumed but runs nothing, so sliding off before
    // releasing cancels the press.
    if (GetLocalRect().Contains(p)) {
        action();
    }
    return true;
}
