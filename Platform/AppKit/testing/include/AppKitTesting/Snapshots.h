#pragma once

// Test seam of what a window shows: its content composed as the screen would show it, and that
// image written as a PNG file with the golden tests' writer.

#include <AppKit/NSWindow.h>
#include <GoldenImages/PngFile.h>

#include <filesystem>

namespace AppKitTesting {

// The content area in device pixels of the window's screen (premultiplied B, G, R, A, top row
// first): the window's background colour, then each shown view of the content view, back to front,
// at its frame: a layer-backed view with the frame its Metal layer last presented, blended over,
// any other view with what its drawRect draws (a text field its text).
GoldenImages::Pixels snapshot(NS::Window* window);

// Straight-alpha RGBA. False when the file cannot be written.
inline bool writePNG(const std::filesystem::path& file, const GoldenImages::Pixels& pixels)
{
    return GoldenImages::writePng(file, pixels.view());
}

} // namespace AppKitTesting
