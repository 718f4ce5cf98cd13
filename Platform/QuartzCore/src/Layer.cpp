/*
 * Holds Layer's out-of-line members: the background colour is retained and released here, and
 * setNeedsDisplay defers to the display pass. setContentsAreFlipped writes the flag through
 * LayerAccess and tells observers.
 */
#include <QuartzCore/CALayer.h>

#include "DisplayPass.h"
#include "LayerAccess.h"

namespace CA {

Layer::Layer() = default;

Layer::~Layer()
{
    CGColorRelease(fBackgroundColor);
}

void Layer::setNeedsDisplay()
{
    CAPlatform::markForDisplay(this);
}

void Layer::setBackgroundColor(CGColorRef color)
{
    // Retaining before releasing keeps a colour that is already set from being freed when it is
    // set again.
    CGColorRetain(color);
    CGColorRelease(fBackgroundColor);
    fBackgroundColor = color;
}

} // namespace CA

namespace CAPlatform {

void setContentsAreFlipped(CA::Layer* layer, bool flipped)
{
    bool& current = LayerAccess::contentsAreFlipped(*layer);
    // An unchanged value returns early, so observers hear only real changes.
    if (current == flipped) {
        return;
    }
    current = flipped;
    LayerAccess::changed(*layer, CFSTR("contentsAreFlipped"), flipped ? kCFBooleanTrue : kCFBooleanFalse);
}

} // namespace CAPlatform
