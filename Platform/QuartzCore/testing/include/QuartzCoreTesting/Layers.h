#pragma once

// Test hooks of the layers: the Platform seam's own calls, for tests and renderer doubles.

#include <CAPlatform/Layers.h>

namespace QuartzCoreTesting {

// A renderer without drawables shows its frames with present.
using CAPlatform::lastPresentedFrame;
using CAPlatform::present;
using CAPlatform::PresentedFrame;
using CAPlatform::setContentsAreFlipped;

} // namespace QuartzCoreTesting
