#pragma once

// Test seam of input: the user's mouse, wheel and keys, sent to a window as the platform sends
// them. Points are in the window's base coordinates; the pointer moves to each one.

#include <AppKit/NSWindow.h>

#include <string>

namespace AppKitTesting {

void mouseDown(NS::Window* window, NS::Point point, long clickCount = 1, unsigned long modifierFlags = 0);
// While the cursor is hidden the pointer stays; the event carries the movement in its deltas.
void mouseDragged(NS::Window* window, NS::Point point, unsigned long modifierFlags = 0);
void mouseUp(NS::Window* window, NS::Point point, long clickCount = 1, unsigned long modifierFlags = 0);
void mouseMoved(NS::Window* window, NS::Point point, unsigned long modifierFlags = 0);
// A wheel of lines, or a trackpad's precise points.
void scrollWheel(NS::Window* window, NS::Point point, double deltaX, double deltaY, bool precise,
                 unsigned long modifierFlags = 0);
// The strings may be NULL or hold any UTF-16 units.
void keyDown(NS::Window* window, NS::String characters, NS::String charactersIgnoringModifiers,
             unsigned short keyCode, unsigned long modifierFlags = 0);
// One key-down per character of the UTF-8 text.
void typeText(NS::Window* window, const std::string& text);

bool cursorHidden();
void setInLiveResize(bool resizing);

} // namespace AppKitTesting
