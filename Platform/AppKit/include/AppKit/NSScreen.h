#pragma once

// The screens: the displays of the modelled machine. Frames are in screen coordinates, the origin
// at the main screen's bottom left and y up. The main screen is the first display; only it has the
// menu bar, which its visible frame leaves out.

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <Foundation/NSGeometry.h>
#include <Foundation/NSTypes.h>

#include <vector>

namespace NS {

class Screen
{
public:
    // NULL without displays.
    static Screen* mainScreen();
    // The main screen first.
    static std::vector<Screen*> screens();

    Rect frame() const;
    // The frame without the menu bar at its top.
    Rect visibleFrame() const;
    double backingScaleFactor() const;
    // Owned by the screen.
    CGColorSpaceRef colorSpace() const;
    // "NSScreenNumber": the display's id as a 32-bit number. Owned by the screen.
    Dictionary deviceDescription() const;

private:
    explicit Screen(CGDirectDisplayID display);
    static Screen* forDisplay(CGDirectDisplayID display);

    const CGDirectDisplayID fDisplay;
    const CGColorSpaceRef fColorSpace;
    const Dictionary fDeviceDescription;
};

} // namespace NS
