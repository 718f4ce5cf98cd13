#pragma once

// Shows the windows of the headless model on an X server: each visible window in an X window of its
// content size in device pixels, with every frame the window presents, and the X input sent back to
// the model as the user's events. For looking at the library's windows and handling them by hand
// (under Xvfb, by a script). The model's display links must run threaded on the real clock.

#include "UI/Application.h"

namespace X11Presenter {

// Runs the application (Pellix::Application::Run) while serving the X connection named by DISPLAY on
// the main run loop, sixty times a second, until the application quits; the X windows then go.
// Answers what Run answers, or 1 (saying why on stderr) when the display cannot be opened or its
// default visual is not 24-bit TrueColor.
int run(Pellix::Application& application);

} // namespace X11Presenter
