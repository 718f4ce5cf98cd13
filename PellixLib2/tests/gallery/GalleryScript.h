#pragma once

// The gallery's scripted interaction, played into its window through the platform's synthetic
// events as a user would: the window as it opens, a click on the bordered box, three wheel steps
// over the scroll pane, a drag of the vertical thumb, a choice in the pop-up menu and typed text.
// After each step the frame loop runs one frame on the manual clock and the window is snapshot.

#include "GalleryWindow.h"

#include <DarwinTesting/ManualClock.h>
#include <GoldenImages/PngFile.h>

#include <functional>
#include <string>
#include <vector>

namespace Gallery {

struct Step
{
    // "window-<n>-<what>", the name of its pictures.
    std::string name;
    std::function<void(GalleryWindow&)> play;
};

// The steps in order.
const std::vector<Step>& script();

// Lets the window show its next frame: the clock moves on by one refresh period while the main loop
// serves what comes due, every display's link ticks, the main loop runs until idle and the GPU
// completes the frames drawn.
void showNextFrame(DarwinTesting::ManualClock& clock);

// Plays every step into the window and hands each step's name and snapshot to `shown`, starting with
// the window as it opened.
void playScript(GalleryWindow& window, DarwinTesting::ManualClock& clock,
                const std::function<void(const std::string&, const GoldenImages::Pixels&)>& shown);

} // namespace Gallery
