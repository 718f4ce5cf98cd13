#pragma once

#include <QuartzCore/CALayer.h>

namespace CAPlatform {

// Marks the layer; a pass on the main run loop then sends its delegate displayLayer once, however
// often it was marked before the pass.
void markForDisplay(CA::Layer* layer);

} // namespace CAPlatform
