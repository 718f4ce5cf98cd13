#pragma once

// The click count of a button press, as the platform counts it from the presses' times and places:
// a press soon after the last one and near it counts one more.

#include <X11/X.h>

namespace X11Presenter {

class X11Clicks
{
public:
    // The count of this press, at `time` (the server's milliseconds) and (x, y) in pixels.
    long press(Time time, int x, int y);
    // The count of the last press, which its release carries.
    long count() const { return fCount; }

private:
    Time fTime = 0;
    int fX = 0;
    int fY = 0;
    long fCount = 0;
};

} // namespace X11Presenter
