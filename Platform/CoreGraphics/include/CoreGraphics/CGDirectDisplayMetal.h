#pragma once

#include <CoreGraphics/CGDirectDisplay.h>
#include <Metal/MTLDevice.h>

// The device driving the display, retained for the caller; NULL for a display that is not attached
// or when the system has no device.
MTL::Device* CGDirectDisplayCopyCurrentMetalDevice(CGDirectDisplayID display);
