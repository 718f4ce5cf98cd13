#pragma once

#include <QuartzCore/CALayer.h>
#include <QuartzCore/CAMetalDrawable.h>
#include <QuartzCore/CAMetalLayer.h>
