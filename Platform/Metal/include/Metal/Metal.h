#pragma once

#include <Metal/MTLDevice.h>
#include <Metal/MTLPixelFormat.h>
