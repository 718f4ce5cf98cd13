#pragma once

// Pictures of what a window shows, taken once a frame drawn after the state they show has been
// presented. The whole view is drawn again for the picture, so that the picture depends on what the
// panes hold now and not on how earlier frames were drawn.

#include <GoldenImages/PngFile.h>
#include <UI/View.h>

#include <AppKit/NSWindow.h>

#include <chrono>
#include <optional>

namespace UpdaterPictures {

// Returns once every frame committed so far has been shown.
void awaitFramesCommitted();

// How many frames the view's window has shown; 0 without a host.
unsigned long framesShown(const Pellix::View& view);

// On the manual clock and manual display links: one tick of the main display draws the frame.
GoldenImages::Pixels pictureOnManualClock(Pellix::View& view, NS::Window* window);

// On real time, from the main thread: the frame is drawn now, and the main loop is served until it
// has been presented. Nothing when it is not presented within `limit`.
std::optional<GoldenImages::Pixels> pictureOnRealTime(Pellix::View& view, NS::Window* window,
                                                      std::chrono::milliseconds limit);

} // namespace UpdaterPictures
