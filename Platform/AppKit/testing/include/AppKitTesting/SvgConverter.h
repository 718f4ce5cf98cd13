#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace AppKitTesting {

// rsvg-convert's raster of the SVG file at width x height pixels, rows packed, in cairo's
// premultiplied ARGB32: the image tests' oracle. The PNG it writes goes to `scratchPng`. Nothing
// when the command fails or gives another size.
std::optional<std::vector<uint8_t>> convertedSvg(const std::string& svgFile, int width, int height,
                                                 const std::string& scratchPng);

} // namespace AppKitTesting
