/*
 * Numbers presses from the last press's time, place and count alone.
 */
#include "X11Clicks.h"

#include <cstdlib>

namespace X11Presenter {

namespace {

constexpr Time kDoubleClickInterval = 500;
constexpr int kDoubleClickDistance = 4;

} // namespace

long X11Clicks::press(Time time, int x, int y)
{
    // Example: presses at 1000 and 1400 ms, 3 pixels apart, count 1 and 2; a third press at 2000
    // ms counts 1 again.
    const bool again = fCount > 0 && time - fTime <= kDoubleClickInterval &&
                       std::abs(x - fX) <= kDoubleClickDistance && std::abs(y - fY) <= kDoubleClickDistance;
    fCount = again ? fCount + 1 : 1;
    fTime = time;
    fX = x;
    fY = y;
    return fCount;
}

} // namespace X11Presenter
