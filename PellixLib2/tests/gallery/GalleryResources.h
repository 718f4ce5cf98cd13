#pragma once

// What the gallery's window needs of its process before it opens: a main bundle holding its PNG
// resource and the fonts text is matched to. Both hold for the rest of the process (the library
// reads the main bundle once).

#include <GoldenImages/PngFile.h>

#include <filesystem>

namespace Gallery {

// The name of the window's image resource, without its extension.
inline constexpr const char* kImageResource = "gallery-badge";
// Its size in pixels; drawn at half that size in points, it is sharp on both screens.
inline constexpr int kImagePixels = 64;

// The image resource's pixels: four coloured quarters with a white diagonal band.
GoldenImages::Pixels imagePixels();

// The first call writes the resource bundle into a folder of its own, removed when the process
// exits, makes it the main bundle and pins the DejaVu fonts; later calls do nothing. False when the
// bundle cannot be written.
bool installResources();

// The font file text in the interface's regular font is drawn with.
std::filesystem::path regularFontFile();

} // namespace Gallery
