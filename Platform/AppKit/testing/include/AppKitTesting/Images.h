#pragma once

// Test seam of images: an SVG document read from any file, as imageNamed reads one of the main
// bundle's resources.

#include <AppKit/NSImage.h>

#include <string>

namespace AppKitTesting {

// NULL when the file does not parse or the document has neither a size nor a viewBox. The caller
// releases the image.
NS::Image* svgImageAtPath(const std::string& path);

} // namespace AppKitTesting
