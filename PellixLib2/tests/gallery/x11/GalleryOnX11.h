#pragma once

// pellix-gallery --x11: the gallery's window on the main screen, on the platform's real clock and
// threaded display links, shown on the X display by the presenter for a person or a script to use.
// While it runs, the program tells where the window's elements are, one `<element> <x> <y>` line
// each in the X window's pixels (box, scroll, popup, edit, thumb; the thumb again whenever the
// content scrolls). Closing the window quits; the program then prints `text <the edit's text>`.
// The model's pop-up menus show nothing: the first pop-up clicked chooses the script's item.

namespace Gallery {

// Answers the program's exit status.
int runOnX11();

} // namespace Gallery
