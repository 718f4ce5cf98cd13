#pragma once

// What the window and screen model keep for tests: the beeps, the key window, the menu bar, the
// pointer, the cursor and the live-resize flag.

#include <AppKit/NSWindow.h>

#include <cstdint>
#include <string>
#include <vector>

namespace AppKit {

std::vector<uint64_t> beeps();
// Forgets the beeps and the opened URLs, shows the cursor and ends a live resize.
void forgetRecords();

std::vector<std::string> openedURLs();
void recordOpenedURL(const std::string& url);

NS::Window* keyWindow();
void setKeyWindow(NS::Window* window);

void setMenuBarHeight(double height);
double menuBarHeight();

// In screen coordinates.
NS::Point pointerLocation();
void setPointerLocation(NS::Point location);

void hideCursor();
void unhideCursor();
bool cursorHidden();

bool inLiveResize();
void setInLiveResize(bool resizing);

} // namespace AppKit
