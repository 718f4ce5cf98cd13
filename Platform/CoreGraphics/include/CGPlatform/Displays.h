#pragma once

// The displays of the modelled machine, for the Platform frameworks that show things on them
// (AppKit's screens, CoreVideo's display links). CoreGraphicsTesting replaces the list.

#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreGraphics/CGGeometry.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace CGPlatform {

struct Display
{
    CGDirectDisplayID id = kCGNullDirectDisplay;
    // In points, in global display coordinates: the origin at the main display's top left, y down.
    CGRect bounds = CGRectMake(0, 0, 0, 0);
    // Backing pixels per point.
    double scale = 1.0;
    // One refresh takes refreshPeriod / refreshTimeScale seconds.
    int64_t refreshPeriod = 10;
    int32_t refreshTimeScale = 600;
    // Whether the system's device drives it; a display without one has no Metal device. Every
    // display shows sRGB, the one colour space drawn here.
    bool hasMetalDevice = true;
};

// The attached displays, the main display first.
std::vector<Display> displays();
std::optional<Display> displayWithID(CGDirectDisplayID id);

} // namespace CGPlatform
